#pragma once
// The block sum itself: consecutive members added in vectors of 64-bit lanes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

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
template <> struct LaneVector<8> {
  typedef std::uint64_t type __attribute__((vector_size(64))); // AVX-512's width
};
#endif

/// The shape of one version of the block sum: vectors of `lanes` 64-bit lanes, `accumulators` of
/// them added in each round. A round adds lanes * accumulators members.
struct BlockShape {
  std::size_t lanes;
  std::size_t accumulators;
};

// Each round costs two adds per accumulator (one into the sum, one to step its members), so the
// adders are full once enough accumulators are in flight to hide the adds' latency, and a round
// past the register file spills. The counts are the fastest measured on an AMD EPYC (Zen 5) core;
// doc/performance.md has the measurements and how to repeat them.
inline constexpr BlockShape sse2_shape{2, 7};   // 14 of SSE2's 16 registers, beside the step
inline constexpr BlockShape avx2_shape{4, 7};   // 14 of AVX2's 16
inline constexpr BlockShape avx512_shape{8, 8}; // 16 of AVX-512's 32

/// Returns first + (first + 1) + ... + (first + count - 1), adding the members one by one, modulo
/// 2^64: the exact sum whenever it fits in 64 bits, even when partial sums of a block with negative
/// members pass through large values (unsigned lanes wrap without undefined behaviour). Spreads
/// the members over `Accumulators` vectors of `Lanes` 64-bit lanes, so that independent adds
/// overlap instead of queueing behind one accumulator's latency; what is left after the last
/// whole round is added a vector at a time, then one by one. count 0 gives 0. Without GNU vector
/// extensions it is a plain loop.
// Inlined into each caller, so that the caller's target (AVX-512, AVX2 or the default) is the one
// it is compiled for.
#if defined(__GNUC__)
#define RANGE_SUM_INLINE [[gnu::always_inline]] inline
#else
#define RANGE_SUM_INLINE inline
#endif
template <std::size_t Lanes, std::size_t Accumulators>
RANGE_SUM_INLINE std::uint64_t add_consecutive(std::uint64_t first, std::uint64_t count) {
  using u64 = std::uint64_t;
  u64 total = 0;
#if defined(__GNUC__)
  using Vec = typename LaneVector<Lanes>::type;
  constexpr u64 stride = u64{Lanes} * Accumulators;
  Vec lane_offset{};
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    lane_offset[lane] = lane;
  }
  // Each accumulator walks its own residue class of the block: `member` holds its next Lanes
  // members, `sum` their running totals. Every loop over them is unrolled, so that they live in
  // registers rather than in an array on the stack.
  struct Accumulator {
    Vec member;
    Vec sum;
  };
  std::array<Accumulator, Accumulators> accumulators{};
  u64 next = first;
#pragma GCC unroll 16
  for (Accumulator &acc : accumulators) {
    acc.member = lane_offset + next;
    next += Lanes;
  }
  for (u64 round = count / stride; round != 0; --round) {
#pragma GCC unroll 16
    for (Accumulator &acc : accumulators) {
      acc.sum += acc.member;
      acc.member += stride;
    }
  }
  // The first accumulator's members are now the next Lanes members of the block.
  Accumulator &head = accumulators[0];
  for (u64 vectors = count % stride / Lanes; vectors != 0; --vectors) {
    head.sum += head.member;
    head.member += Lanes;
  }
#pragma GCC unroll 16
  for (auto other = std::next(accumulators.begin()); other != accumulators.end(); ++other) {
    head.sum += other->sum;
  }
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    total += head.sum[lane];
  }
  const u64 done = count / Lanes * Lanes;
  const u64 left = count % Lanes;
#else
  const u64 done = 0;
  const u64 left = count;
#endif
  u64 member = first + done;
  for (u64 added = 0; added != left; ++added) {
    total += member;
    ++member;
  }
  return total;
}
