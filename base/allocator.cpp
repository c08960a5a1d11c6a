#include "base/allocator.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <fmt/format.h>

namespace tavo_base {

void tune_allocator() {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

std::string allocator_name() {
    // mimalloc's version call, looked up at run time: the library is linked only into the
    // program and the benchmarks, not into every binary that uses this one.
    using VersionFn = int (*)();
    auto* version = reinterpret_cast<VersionFn>(dlsym(RTLD_DEFAULT, "mi_version"));
    if (version == nullptr) return "glibc";
    const int number = version();
    return fmt::format("mimalloc {}.{}.{}", number / 100, number / 10 % 10, number % 10);
}

}  // namespace tavo_base
