#pragma once

#include "node_range.hpp"

#include <cstdint>
#include <vector>

/// Prints node `my_rank`'s announcement of its block, flushed at once: under a launcher standard
/// output is a fully buffered pipe, and a long run should show its announcements as they happen.
void announce(int my_rank, const NodeRange &range);

/// Node 0's report: an empty line, every node's partial sum in rank order as received, and their
/// total, added in unsigned 64-bit so that a corrupted sum wraps instead of overflowing.
void print_report(const std::vector<std::int64_t> &node_sums);

/// Holds every received partial sum against its block's sum by the closed formula, since a faulty
/// transport or library must not pass for a good run; says which differ on standard error.
/// Returns 3 when any does, else 0.
int check_sums(const std::vector<std::int64_t> &node_sums, std::int32_t max_number);

/// Returns `status`, or 1 with a line on standard error when it is 0 but this node's standard
/// output failed (a full disk, a closed descriptor), which a script that checks the exit status
/// must not take for a successful run.
int check_output(int my_rank, int status);
