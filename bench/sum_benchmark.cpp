// The block sum on one core: beside the plain one-by-one loop built with the same compiler and
// flags, and beside a reference loop at the widest vectors this processor has, which the block sum
// cannot beat by more than noise. The comparisons with the reference run both loops in turn inside
// every iteration, so that both see the same clock speed and the same neighbours on the machine.
#include "core/block_sum.hpp"
#include "core/node_range.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using u64 = std::uint64_t;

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

// The fastest way to add consecutive numbers one by one in vectors of Lanes lanes: every round,
// each of Chains independent chains adds its Lanes members into its sum and steps them to its next
// ones, two vector adds, and nothing else runs (no remainder: the members past the last whole round
// are left out, and count as not added). Every vector of members costs two vector adds, one to add
// it and one to make the next, and no loop that adds each member can do with fewer. Chains is as
// many as the registers hold beside the step, more than the adders need to be kept busy.
template <std::size_t Lanes, std::size_t Chains>
RANGE_SUM_INLINE u64 reference_loop(u64 first, u64 count) {
  using Vec = typename LaneVector<Lanes>::type;
  constexpr u64 stride = u64{Lanes} * Chains;
  std::array<Vec, Chains> member{};
  std::array<Vec, Chains> sum{};
  for (std::size_t chain = 0; chain < Chains; ++chain) {
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
      member[chain][lane] = first + chain * Lanes + lane;
    }
  }
  for (u64 round = count / stride; round != 0; --round) {
#pragma GCC unroll 16
    for (std::size_t chain = 0; chain < Chains; ++chain) {
      sum[chain] += member[chain];
      member[chain] += stride;
    }
  }
  Vec all{};
  for (const Vec &chain_sum : sum) {
    all += chain_sum;
  }
  u64 total = 0;
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    total += all[lane];
  }
  return total;
}

// A loop of vectors of Lanes lanes, built for the instructions that have them, and how many
// members one call with `count` adds.
struct Loop {
  std::size_t lanes;
  u64 (*add)(u64 first, u64 count);
  u64 (*added)(u64 count);
};

u64 every_member(u64 count) { return count; }
template <u64 Stride> u64 whole_rounds(u64 count) { return count / Stride * Stride; }

// Each width's reference and versions of the block sum, built for the instructions that have
// it. The reference has as many chains as the registers hold beside the step: 16 registers at 128
// and 256 bits, 32 with AVX-512.
template <std::size_t Lanes> struct Width;
template <> struct Width<2> {
  static constexpr std::size_t chains = 7;
  static u64 reference(u64 first, u64 count) { return reference_loop<2, chains>(first, count); }
  template <std::size_t Accumulators> static u64 block_sum(u64 first, u64 count) {
    return add_consecutive<2, Accumulators>(first, count);
  }
};
#if defined(__x86_64__)
template <> struct Width<4> {
  static constexpr std::size_t chains = 7;
  [[gnu::target("avx2")]] static u64 reference(u64 first, u64 count) {
    return reference_loop<4, chains>(first, count);
  }
  template <std::size_t Accumulators>
  [[gnu::target("avx2")]] static u64 block_sum(u64 first, u64 count) {
    return add_consecutive<4, Accumulators>(first, count);
  }
};
template <> struct Width<8> {
  static constexpr std::size_t chains = 15;
  [[gnu::target("avx512f")]] static u64 reference(u64 first, u64 count) {
    return reference_loop<8, chains>(first, count);
  }
  template <std::size_t Accumulators>
  [[gnu::target("avx512f")]] static u64 block_sum(u64 first, u64 count) {
    return add_consecutive<8, Accumulators>(first, count);
  }
};
#endif

template <std::size_t Lanes> Loop reference_of() {
  return Loop{Lanes, Width<Lanes>::reference, whole_rounds<Lanes * Width<Lanes>::chains>};
}

// The references for the vector widths this processor has, narrowest first.
std::vector<Loop> references() {
  std::vector<Loop> found{reference_of<2>()};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    found.push_back(reference_of<4>());
  }
  if (__builtin_cpu_supports("avx512f")) {
    found.push_back(reference_of<8>());
  }
#endif
  return found;
}

// One width's versions of the block sum with each of the accumulator counts given.
template <std::size_t Lanes, std::size_t... Accumulators>
std::vector<std::pair<std::size_t, Loop>> shapes() {
  return {
      {Accumulators, Loop{Lanes, Width<Lanes>::template block_sum<Accumulators>, every_member}}...};
}

// Times `loop` on blocks of state.range(0) members against `reference` adding as many members in
// one long block, alternately in every iteration, and reports both rates and their ratio. The
// reference's long block gives its steady rate, the ceiling, whatever the length of the blocks.
void against_reference(benchmark::State &state, const Loop &loop, const Loop &reference) {
  using clock = std::chrono::steady_clock;
  const auto length = static_cast<u64>(state.range(0));
  // Short blocks are timed many at a time, so that the clock's own cost is lost in the noise.
  const u64 calls = std::max<u64>(1, (u64{1} << 20) / length);
  u64 first = 1;
  u64 loop_added = 0;
  u64 reference_added = 0;
  clock::duration loop_time{};
  clock::duration reference_time{};
  for (auto _ : state) {
    const clock::time_point start = clock::now();
    for (u64 call = 0; call < calls; ++call) {
      benchmark::DoNotOptimize(first);
      benchmark::DoNotOptimize(loop.add(first, length));
    }
    const clock::time_point middle = clock::now();
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(reference.add(first, calls * length));
    const clock::time_point end = clock::now();
    loop_time += middle - start;
    reference_time += end - middle;
    loop_added += calls * loop.added(length);
    reference_added += reference.added(calls * length);
  }
  const double loop_rate =
      static_cast<double>(loop_added) / std::chrono::duration<double>(loop_time).count();
  const double reference_rate =
      static_cast<double>(reference_added) / std::chrono::duration<double>(reference_time).count();
  state.counters["additions/s"] = loop_rate;
  state.counters["reference/s"] = reference_rate;
  state.counters["fraction"] = loop_rate / reference_rate;
  state.SetLabel(std::to_string(reference.lanes * 64) + "-bit reference");
}

// The block sum as the program runs it, with whichever version this processor gets, on a node's
// block of count members that starts at first.
u64 program_block_sum(u64 first, u64 count) {
  const auto length = static_cast<std::int64_t>(count);
  const auto start = static_cast<std::int64_t>(first);
  const std::int64_t last = start + length - 1;
  return static_cast<u64>(sum_node_range(NodeRange{length, start, last, last}));
}

void register_benchmarks() {
  const std::vector<Loop> widths = references();
  const Loop &widest = widths.back();
  const Loop program{widest.lanes, program_block_sum, every_member};
  benchmark::RegisterBenchmark("ceiling", [widest, program](benchmark::State &state) {
    against_reference(state, program, widest);
  })->Apply(lengths);
  for (const Loop &reference : widths) {
    // Up to one past the count whose accumulators and members fill the registers.
    std::vector<std::pair<std::size_t, Loop>> tried = shapes<2, 4, 5, 6, 7, 8>();
#if defined(__x86_64__)
    if (reference.lanes == 4) {
      tried = shapes<4, 4, 5, 6, 7, 8>();
    }
    if (reference.lanes == 8) {
      tried = shapes<8, 4, 6, 8, 10, 12, 14, 15, 16>();
    }
#endif
    for (const std::pair<std::size_t, Loop> &shape : tried) {
      const Loop loop = shape.second;
      const std::string name =
          "shape/" + std::to_string(loop.lanes * 64) + "x" + std::to_string(shape.first);
      benchmark::RegisterBenchmark(name.c_str(), [loop, reference](benchmark::State &state) {
        against_reference(state, loop, reference);
      })->Apply(lengths);
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
