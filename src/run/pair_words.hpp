#pragma once
// --pairs: the words of the check, node to node, each wait bounded.

#include "core/pair_plan.hpp"
#include "run/wait.hpp"

#include <string_view>
#include <utility>
#include <vector>

/// Sends `words` to node `to` with `tag` from a buffer kept to the end of the process (its peer
/// may never take it), the request added to `waited`, or left to MPI where that is null.
void send_kept(std::vector<int> words, int to, int tag, std::vector<MPI_Request> *waited);

/// One receive of up to `count` ints from `source` (MPI_ANY_SOURCE: any) within `until`, and the
/// rank it came from (-1: none came).
std::pair<std::vector<int>, int> receive(int source, int tag, int count, Clock::time_point until);

/// Node 0: every pair's outcome, from its own exchanges (`mine`, as exchange_with gives them) and
/// every other starter's word, taken within `until`; `answered` tells which nodes' words came.
/// The pairs of a node whose word did not come are not known (PairOutcome::known).
std::vector<PairOutcome> outcomes_of(const std::vector<NodePair> &planned,
                                     const std::vector<int> &mine,
                                     const std::vector<std::string_view> &hosts,
                                     Clock::time_point until, std::vector<bool> &answered);
