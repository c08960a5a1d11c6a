// Throughput of the base helpers that sit on every log line's path.
#include <benchmark/benchmark.h>

#include <string>

#include "base/hash.hpp"
#include "base/text.hpp"

namespace {

void utf8_validation(benchmark::State& state) {
    const std::string line(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(tavo_base::text::is_valid_utf8(line));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(utf8_validation)->Arg(256)->Arg(1 << 20);

void sha256(benchmark::State& state) {
    const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(tavo_base::sha256_hex(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sha256)->Arg(64)->Arg(1 << 20);

}  // namespace
