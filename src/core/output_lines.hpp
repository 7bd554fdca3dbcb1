#pragma once
// The program's lines on standard output, as text: the announcement, node 0's report.

#include "core/node_range.hpp"

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

/// "Node 1: ChunkSize = 4, my_start = 5, my_stop = 8": node `rank`'s block, as it announces it.
inline std::string announcement_line(int rank, const NodeRange &range) {
  std::array<char, 128> text{};
  std::snprintf(text.data(), text.size(),
                "Node %d: ChunkSize = %" PRId64 ", my_start = %" PRId64 ", my_stop = %" PRId64,
                rank, range.ChunkSize, range.my_start, range.my_stop);
  return text.data();
}

/// "Node 2's numbers summed to 19 ", with its blank: node `rank`'s partial sum as received.
inline std::string node_sum_line(int rank, std::int64_t sum) {
  return "Node " + std::to_string(rank) + "'s numbers summed to " + std::to_string(sum) + " ";
}

/// "Node 0: The total sum is 55": the partial sums added, in unsigned 64-bit so that a corrupted
/// sum wraps instead of overflowing.
inline std::string total_line(std::int64_t total) {
  return "Node 0: The total sum is " + std::to_string(total);
}
