// The tuned block sum beside the plain one-by-one loop, same compiler and flags, one core.
#include "node_range.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// Kept out of line so that the compiler treats it as it would the program's own loop.
[[gnu::noinline]] std::int64_t plain_sum(const NodeRange &range) {
  std::int64_t my_sum = 0;
  for (std::int64_t i = range.my_start; i <= range.my_last; ++i) {
    my_sum += i;
  }
  return my_sum;
}

template <std::int64_t (*Sum)(const NodeRange &)> void block_sum(benchmark::State &state) {
  NodeRange range{state.range(0) + 1, 1, state.range(0), state.range(0)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(range);
    benchmark::DoNotOptimize(Sum(range));
  }
  state.counters["additions/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}

void lengths(benchmark::internal::Benchmark *b) {
  b->Arg(1000)->Arg(1'000'000)->Arg(2147483647)->Unit(benchmark::kMillisecond);
}

BENCHMARK(block_sum<sum_node_range>)->Name("tuned")->Apply(lengths);
BENCHMARK(block_sum<plain_sum>)->Name("plain")->Apply(lengths);

} // namespace

BENCHMARK_MAIN();
