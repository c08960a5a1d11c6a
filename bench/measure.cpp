#include "bench/measure.hpp"

#include <cstdlib>
#include <new>

namespace {

// Each thread counts its own with a plain increment: a shared atomic counter puts a locked
// instruction, tens of cycles, into every allocation of the code being measured.
thread_local std::uint64_t t_allocations = 0;

void* counted_allocation(std::size_t size) {
    ++t_allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

namespace tavo_bench {

std::uint64_t allocation_count() {
    return t_allocations;
}

}  // namespace tavo_bench

void* operator new(std::size_t size) {
    return counted_allocation(size);
}
void* operator new[](std::size_t size) {
    return counted_allocation(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
