#include <benchmark/benchmark.h>

#include <random>

#include "ve/base/blake3.hpp"

// Throughput of the digest that names every stored object and synchronised blob.
static void BM_Blake3(benchmark::State& state) {
  ve::base::Bytes data(static_cast<std::size_t>(state.range(0)));
  std::mt19937_64 rng(1);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (auto _ : state) {
    auto d = ve::base::blake3(data);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(4 << 10)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);
