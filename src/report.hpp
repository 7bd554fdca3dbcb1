#pragma once

#include "node_range.hpp"

#include <cstdint>
#include <vector>

/// Prints node `my_rank`'s announcement of its block, flushed at once: under a launcher standard
/// output is a fully buffered pipe, and a long run should show its announcements as they happen.
void announce(int my_rank, const NodeRange &range);

/// Node 0's report: an empty line, every node's partial sum in rank order as received, and their
/// total, added in unsigned 64-bit so that a corrupted sum wraps instead of overflowing. Each line
/// is flushed as it is printed.
void print_report(const std::vector<std::int64_t> &node_sums);
