// The entry point every target shares. It runs the target's reader on one input and, when
// TAVO_FUZZ_HEAP_FACTOR is set, checks that the heap in use never grew by more than that many
// times the input size (plus TAVO_FUZZ_HEAP_SLACK_MB, default 16, for lazily made state);
// TAVO_FUZZ_HEAP_REPORT=1 prints each input's growth.

#include "fuzz/fuzz_support.hpp"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void on_malloc(const volatile void*, std::size_t size) {
    const std::int64_t live =
        g_live.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

void on_free(const volatile void* pointer) {
    if (pointer == nullptr) return;
    g_live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
}

struct HeapBound {
    double factor = 0;  // 0: not checked
    std::int64_t slack = 0;
    bool report = false;
};

HeapBound g_bound;

double number_from_env(const char* name, double fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtod(text, nullptr) : fallback;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_bound.factor = number_from_env("TAVO_FUZZ_HEAP_FACTOR", 0);
    g_bound.slack =
        static_cast<std::int64_t>(number_from_env("TAVO_FUZZ_HEAP_SLACK_MB", 16) * 1024 * 1024);
    g_bound.report = number_from_env("TAVO_FUZZ_HEAP_REPORT", 0) != 0;
    if (g_bound.factor > 0 && __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) == 0) {
        std::fprintf(stderr, "tavo-fuzz: cannot install the allocation hooks\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_bound.factor <= 0) return tavo_fuzz::one_input(data, size);
    const std::int64_t start = g_live.load();
    g_peak.store(start);
    const int result = tavo_fuzz::one_input(data, size);
    const std::int64_t grown = g_peak.load() - start;
    const double allowed =
        g_bound.factor * static_cast<double>(size) + static_cast<double>(g_bound.slack);
    if (g_bound.report) {
        std::fprintf(stderr, "tavo-fuzz: input %zu bytes, heap peak +%lld bytes (%.2fx)\n", size,
                     static_cast<long long>(grown),
                     size == 0 ? 0.0 : static_cast<double>(grown) / static_cast<double>(size));
    }
    if (static_cast<double>(grown) > allowed) {
        std::fprintf(stderr, "tavo-fuzz: heap grew by %lld bytes, more than %.0f allowed\n",
                     static_cast<long long>(grown), allowed);
        std::abort();
    }
    return result;
}
