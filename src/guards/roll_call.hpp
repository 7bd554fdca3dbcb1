#pragma once
// The gather of the partial sums, with node 0 taking the roll as the nodes come.

#include <cstdint>
#include <string_view>
#include <vector>

/// Gathers every node's `my_sum` into node 0's `node_sums` (by rank) in one MPI_Igather, the
/// gather of a plain MPI range sum made non-blocking, so that node 0 can take the roll while it
/// waits: every other node says it has come (a message of no bytes, once it is in the gather),
/// and node 0 keeps, for its deadline's line, who has not come yet and where (`hosts`, by rank):
/// "waiting in the gather: node 4 (host c) has not sent its sum". Returns once the gather is
/// complete on this node.
void gather_sums(std::int64_t my_sum, std::vector<std::int64_t> &node_sums, int my_rank,
                 const std::vector<std::string_view> &hosts);
