#pragma once
// Node 0's check of the run by arithmetic of its own: the blocks cover 1..N once each, every
// partial sum is its block's, and the total is 1 + ... + N.

#include "core/line.hpp"
#include "core/node_range.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

/// first + ... + last by the closed formula, 0 where last < first; exact for any block of at most
/// 2^32 members within the 32-bit range.
constexpr std::int64_t closed_form_sum(std::int64_t first, std::int64_t last) {
  if (last < first) {
    return 0;
  }
  const std::int64_t count = last - first + 1;
  const std::int64_t ends = first + last;
  // Whichever factor is even is halved first, so that the product stays within 64 bits.
  return count % 2 == 0 ? count / 2 * ends : ends / 2 * count;
}

/// What is wrong with a run of N = `max_number` whose nodes added the blocks `ranges` (my_start
/// to my_last, by rank) and sent node 0 `sums` (by rank), as node 0's lines (`speaker`, the
/// nodes named by `hosts`); none where it is right. The blocks that are not empty must follow one
/// another from 1 to N with no gap or overlap, each sum must be its block's by the closed formula
/// (every node that sent another is named), and the sums must add up to N(N+1)/2 (0 for N <= 0).
/// The first of these that fails is the one said. O(nodes).
std::vector<Line> wrong_result_lines(const NodeName &speaker,
                                     const std::vector<std::string_view> &hosts,
                                     const std::vector<NodeRange> &ranges,
                                     const std::vector<std::int64_t> &sums,
                                     std::int32_t max_number);
