// Node 0's check of the run by arithmetic of its own.
#include "core/verdict.hpp"

#include "core/messages.hpp"

namespace {

// A rank beyond the known hosts is still named by its number, with an empty host.
NodeName node_of(std::size_t rank, const std::vector<std::string_view> &hosts) {
  return {static_cast<int>(rank), rank < hosts.size() ? hosts[rank] : std::string_view()};
}

} // namespace

std::vector<Line> wrong_result_lines(const NodeName &speaker,
                                     const std::vector<std::string_view> &hosts,
                                     const std::vector<NodeRange> &ranges,
                                     const std::vector<std::int64_t> &sums,
                                     std::int32_t max_number) {
  // The lowest number that no block has covered yet: for N = 10 and blocks 1-4, 5-7, 8-10 it goes
  // 1, 5, 8, 11.
  std::int64_t next = 1;
  for (std::size_t rank = 0; rank < ranges.size(); ++rank) {
    const NodeRange &block = ranges[rank];
    if (block.my_last < block.my_start) {
      continue;
    }
    // A start above `next` is a gap, one below it an overlap. The first bad block ends the check,
    // since `next` means nothing for those after it.
    if (block.my_start != next || block.my_last > max_number) {
      return {blocks_message(speaker, node_of(rank, hosts), block.my_start, block.my_last, next,
                             max_number)};
    }
    next = block.my_last + 1;
  }
  // Catches blocks that stop short of N. The sum is made in 64 bits because N + 1 may not fit in
  // 32.
  if (max_number > 0 && next != std::int64_t{max_number} + 1) {
    return {blocks_message(speaker, {-1, {}}, 0, 0, next, max_number)};
  }
  std::vector<Line> lines;
  std::uint64_t total = 0;
  for (std::size_t rank = 0; rank < sums.size() && rank < ranges.size(); ++rank) {
    const std::int64_t expected = closed_form_sum(ranges[rank].my_start, ranges[rank].my_last);
    if (sums[rank] != expected) {
      lines.push_back(wrong_sum_message(speaker, node_of(rank, hosts), sums[rank], expected));
    }
    // Added unsigned, so that wildly wrong sums wrap instead of overflowing a signed integer,
    // which is undefined.
    total += static_cast<std::uint64_t>(sums[rank]);
  }
  const std::int64_t expected = closed_form_sum(1, max_number);
  // Said only where each sum compared was right; it still catches a list of sums shorter than the
  // blocks.
  if (lines.empty() && static_cast<std::int64_t>(total) != expected) {
    lines.push_back(total_message(speaker, static_cast<std::int64_t>(total), max_number, expected));
  }
  return lines;
}
