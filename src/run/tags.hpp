#pragma once
// The tags of range_sum's own messages from node to node, one a kind, so that no two kinds of
// message can ever match each other's receives.

#include <cstdint>

enum MessageTag : std::uint8_t {
  came_tag = 7,     ///< the roll call's word that a node has come to the gather
  facts_tag = 11,   ///< where a node runs, to node 0
  plan_tag,         ///< --pairs: node 0's plan of a node's pairs
  ping_tag,         ///< --pairs: a pair's first node to its second
  pong_tag,         ///< --pairs: the answer
  pair_results_tag, ///< --pairs: what a node saw of its pairs, to node 0
  pair_verdict_tag, ///< --pairs: node 0's verdict on every pair
};
