#pragma once
// --pairs: every pair of hosts, and the nodes of each host, exchange messages point to point
// before anything else could take a broken path; node 0 names every pair that could not.

#include "site/facts.hpp"
#include "site/pair_plan.hpp"

#include <cstdint>
#include <vector>

/// How many times each pair exchanges a message both ways: its round trip is their median.
constexpr int pair_rounds = 3;

/// The check of every pair, on every node; `pairs` is whether this node was given --pairs, `all`
/// node 0's gather of every node's facts (empty elsewhere), `wait_seconds` the wait.
/// Node 0 plans the pairs among the nodes whose facts came and tells each node given --pairs its
/// own (where some node was not given it, no pair: the agreement then refuses the run); every
/// node exchanges with its partners, non-blocking, within the wait; node 0 gathers what each saw
/// and tells every node the verdict. Every wait is bounded: the wait, and two seconds for each
/// of node 0's words. Where a pair failed, node 0 names it and every node ends with status 7,
/// as a node that heard no word from node 0 does, saying so; requests to a peer that never
/// answered are left to the end of the process, which does not shut MPI down. Returns the
/// outcomes at node 0 for --hosts and the report (empty elsewhere, and without a check).
std::vector<PairOutcome> check_every_pair(bool pairs, const std::vector<NodeFacts> &all,
                                          int my_rank, int num_nodes, std::int64_t wait_seconds);
