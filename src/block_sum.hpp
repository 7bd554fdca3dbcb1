#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
// GCC drops vector_size on a typedef whose size depends on a template parameter, so each width
// is spelled out.
template <std::size_t Lanes> struct LaneVector;
template <> struct LaneVector<2> {
  typedef std::uint64_t type __attribute__((vector_size(16)));
};
template <> struct LaneVector<4> {
  typedef std::uint64_t type __attribute__((vector_size(32)));
};
#endif

/// Returns first + (first + 1) + ... + (first + count - 1), adding the members one by one, modulo
/// 2^64: the exact sum whenever it fits in 64 bits, even when partial sums of a block with negative
/// members pass through large values (unsigned lanes wrap without undefined behaviour). Spreads
/// the members over `Accumulators` vectors of `Lanes` 64-bit lanes, so that independent adds
/// overlap instead of queueing behind one accumulator's latency; count 0 gives 0. Without GNU
/// vector extensions it is a plain loop.
template <std::size_t Lanes, std::size_t Accumulators>
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline std::uint64_t
add_consecutive(std::uint64_t first, std::uint64_t count) {
  using u64 = std::uint64_t;
  u64 total = 0;
  u64 rest = first;
#if defined(__GNUC__)
  using Vec = typename LaneVector<Lanes>::type;
  constexpr u64 stride = u64{Lanes} * Accumulators;
  Vec lane_offset{};
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    lane_offset[lane] = lane;
  }
  Vec member[Accumulators];
  Vec sum[Accumulators];
  for (std::size_t a = 0; a < Accumulators; ++a) {
    member[a] = lane_offset + (first + a * Lanes);
    sum[a] = Vec{};
  }
  const u64 rounds = count / stride;
  for (u64 r = 0; r < rounds; ++r) {
#pragma GCC unroll 8
    for (std::size_t a = 0; a < Accumulators; ++a) {
      sum[a] += member[a];
      member[a] += stride;
    }
  }
  for (std::size_t a = 0; a < Accumulators; ++a) {
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
      total += sum[a][lane];
    }
  }
  rest += rounds * stride;
#endif
  for (const u64 end = first + count; rest != end; ++rest) {
    total += rest;
  }
  return total;
}
