#pragma once
// Step 5: every node's partial sum gathered at node 0, which takes the roll as they come.

#include "core/record.hpp"

#include <cstdint>

/// Gathers every node's `my_sum` into node 0's record (by rank) in one MPI_Igather, the gather of
/// a plain MPI range sum made non-blocking, so that node 0 can take the roll while it waits: every
/// other node says it has come (a message of no bytes, once it is in the gather), and node 0
/// keeps, for its deadline's line, who has not come yet and where: "waiting in the gather: node
/// 4 (host c) has not sent its sum". Returns once the gather is complete on this node, with
/// Stage::report reached.
void gather_sums(RunRecord &run, std::int64_t my_sum);
