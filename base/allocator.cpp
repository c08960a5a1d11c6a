#include "base/allocator.hpp"

#include <malloc.h>

namespace tavo_base {

void tune_allocator() {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace tavo_base
