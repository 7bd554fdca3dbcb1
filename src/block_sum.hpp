#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
// GCC drops vector_size on a typedef whose size depends on a template parameter, so each width
// is spelled out.
template <std::size_t Lanes> struct LaneVector;
template <> struct LaneVector<2> {
  typedef std::uint64_t type __attribute__((vector_size(16))); // SSE2's or Advanced SIMD's width
};
template <> struct LaneVector<4> {
  typedef std::uint64_t type __attribute__((vector_size(32))); // AVX2's width
};
#endif

/// Returns first + (first + 1) + ... + (first + count - 1), adding the members one by one, modulo
/// 2^64: the exact sum whenever it fits in 64 bits, even when partial sums of a block with negative
/// members pass through large values (unsigned lanes wrap without undefined behaviour). Spreads
/// the members over `Accumulators` vectors of `Lanes` 64-bit lanes, so that independent adds
/// overlap instead of queueing behind one accumulator's latency; count 0 gives 0. Without GNU
/// vector extensions it is a plain loop.
// Inlined into each caller, so that the caller's target (AVX2 or the default) is the one it is
// compiled for.
#if defined(__GNUC__)
#define RANGE_SUM_INLINE [[gnu::always_inline]] inline
#else
#define RANGE_SUM_INLINE inline
#endif
template <std::size_t Lanes, std::size_t Accumulators>
RANGE_SUM_INLINE std::uint64_t add_consecutive(std::uint64_t first, std::uint64_t count) {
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
  // Each accumulator walks its own residue class of the block: `member` holds its next Lanes
  // members, `sum` their running totals.
  struct Accumulator {
    Vec member;
    Vec sum;
  };
  std::array<Accumulator, Accumulators> accumulators{};
  u64 next = first;
  for (Accumulator &acc : accumulators) {
    acc.member = lane_offset + next;
    next += Lanes;
  }
  const u64 rounds = count / stride;
  for (u64 r = 0; r < rounds; ++r) {
#pragma GCC unroll 8
    for (Accumulator &acc : accumulators) {
      acc.sum += acc.member;
      acc.member += stride;
    }
  }
  for (const Accumulator &acc : accumulators) {
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
      total += acc.sum[lane];
    }
  }
  rest += rounds * stride;
#endif
  for (const u64 end = first + count; rest != end; ++rest) {
    total += rest;
  }
  return total;
}
