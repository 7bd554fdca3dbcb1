#pragma once
// One node's block of 1..N and its sum: the arithmetic that every node does for itself.

#include <cstdint>

/// One node's block of 1..max_number. Bounds are 64-bit so that they stay exact for every 32-bit
/// max_number and node count: (my_rank + 1) * ChunkSize reaches 2^62 near the top of the range.
struct NodeRange {
  std::int64_t ChunkSize; ///< length of every node's block before clamping
  std::int64_t my_start;  ///< first member of this node's block
  std::int64_t my_stop;   ///< last member before clamping; the value the node announces
  std::int64_t my_last;   ///< last member actually added: min(my_stop, max_number)
};

/// Returns the block of `my_rank` among `num_nodes` nodes: ChunkSize = max_number / num_nodes
/// (truncated toward zero) + 1, my_start = my_rank * ChunkSize + 1, my_stop = (my_rank + 1) *
/// ChunkSize, my_last = min(my_stop, max_number). Consecutive ranks get adjacent blocks that
/// together cover 1..max_number; trailing blocks may be clamped or empty (my_last < my_start), and
/// every block is empty when max_number <= 0. Requires num_nodes >= 1 and 0 <= my_rank < num_nodes;
/// exact for every 32-bit input.
NodeRange compute_node_range(std::int32_t max_number, std::int32_t my_rank, std::int32_t num_nodes);

/// Returns the sum of my_start..my_last, adding the members one by one (no closed formula), in
/// time linear in the block's length; 0 for an empty block. Exact for every block that
/// compute_node_range produces (the largest possible sum, 1 + ... + 2147483647, is below 2^62).
std::int64_t sum_node_range(const NodeRange &range);
