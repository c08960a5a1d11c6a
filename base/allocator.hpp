#pragma once
// Process-wide allocator settings for Tavo's long-running program and the benchmarks that
// measure it as it runs.

#include <string>

namespace tavo_base {

// Keeps freed memory for reuse instead of handing it back to the kernel after every large batch
// (log batches of up to 1 MiB, 16 MiB replays, megabyte answers), and makes every thread share
// one heap: glibc otherwise gives worker threads heaps of their own, which it unmaps as soon as
// they empty, so each load on a worker faults all of its pages in again. Call once, first thing
// in `main`, before any thread starts. These settings are glibc's; a program linked with mimalloc
// (see cmake/TavoAllocator.cmake) keeps freed memory for reuse and shares it between threads
// through that allocator instead.
void tune_allocator();

// The allocator the process runs with: "mimalloc <version>" when the program is linked with it,
// else "glibc". The benchmarks print it beside their figures.
std::string allocator_name();

}  // namespace tavo_base
