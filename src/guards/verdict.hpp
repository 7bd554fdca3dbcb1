#pragma once
// Node 0's check of the sums it received, and its verdict for every node.

#include <cstdint>
#include <string_view>
#include <vector>

/// Holds every received partial sum against its block's sum by the closed formula, since a faulty
/// transport or library must not pass for a good run; says which differ on standard error,
/// naming each node by its host (`hosts`, by rank). Returns 3 when any does, else 0.
int check_sums(const std::vector<std::int64_t> &node_sums, std::int32_t max_number,
               const std::vector<std::string_view> &hosts);

/// Gives every node node 0's `status` after its report, and returns it where it is a failure,
/// else the node's own `status`: the run has one verdict, and a node does not end before node 0
/// has finished, so that a node 0 that vanished during its report cannot leave the others to end
/// with 0 as if the run had been complete.
int agree_on_verdict(int status);
