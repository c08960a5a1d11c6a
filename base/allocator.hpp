#pragma once
// Process-wide allocator settings for Tavo's long-running program and the benchmarks that
// measure it as it runs.

namespace tavo_base {

// Keeps freed memory for reuse instead of handing it back to the kernel after every large batch
// (log batches of up to 1 MiB, 16 MiB replays, megabyte answers), and makes every thread share
// one heap: glibc otherwise gives worker threads heaps of their own, which it unmaps as soon as
// they empty, so each load on a worker faults all of its pages in again. Call once, first thing
// in `main`, before any thread starts.
void tune_allocator();

}  // namespace tavo_base
