#pragma once
// --pairs without MPI: which pairs of nodes to test, and what node 0 says of those that failed.

#include "core/line.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Two nodes that exchange messages, `first` (the lower rank) the one that starts each round.
struct NodePair {
  int first;
  int second;
  friend bool operator==(const NodePair &, const NodePair &) = default;
};

/// The host of node `rank` by `hosts` (a host name a rank), empty where it is not known.
std::string_view host_of(int rank, const std::vector<std::string_view> &hosts);

/// The hosts of `hosts` that said where they run (empty names left out), in the order of their
/// first node, each with its nodes.
std::vector<std::pair<std::string_view, std::vector<int>>>
nodes_by_host(const std::vector<std::string_view> &hosts);

/// The pairs to test among the nodes on `hosts` (a host name a rank; empty for a node that never
/// said where it runs, which is left out): every two hosts through one pair of their nodes, each
/// host's nodes taken in turn so that none carries much more than its share, then the nodes of
/// each host in a ring (two nodes once, one none): hosts squared, not nodes squared. Pure.
std::vector<NodePair> plan_pairs(const std::vector<std::string_view> &hosts);

/// How many times each pair exchanges a message both ways: its round trip is their median.
constexpr int pair_rounds = 3;

/// What one pair's exchange came to, as node 0 gathered it.
struct PairOutcome {
  NodePair pair{};
  bool passed = false;             ///< every round, both ways, within the wait
  std::int64_t round_trip_us = -1; ///< the median of its rounds' round trips; -1 where it failed
  bool known = true;               ///< false where its first node never told node 0 what it came to
};

/// The waits of a check of every pair, in seconds, as its lines give them.
struct PairWaits {
  std::int64_t facts;    ///< node 0's for every node to say where it runs
  std::int64_t exchange; ///< the pairs' exchange
  std::int64_t word;     ///< node 0's for each node to say what its pairs came to
};

/// Node 0's lines (`speaker`) for what failed in a check of every pair, nodes named by `hosts` as
/// plan_pairs takes them: one line for the nodes that never said where they run; one for the
/// nodes that never said what their pairs came to (whose pairs are not known, and not named); one
/// for a host that could exchange with none of the two or more other hosts; then one for each
/// other pair of hosts (or host's own nodes) with a failed pair, naming its first and counting
/// the rest. None where every pair passed.
std::vector<Line> failed_pair_lines(const NodeName &speaker,
                                    const std::vector<PairOutcome> &outcomes,
                                    const std::vector<std::string_view> &hosts,
                                    const PairWaits &waits);

/// The slowest pair of nodes of two hosts that passed (of one host's nodes where there is only
/// one host), as --hosts names it: "The slowest pair: node 2 (host c) and node 5 (host d), a
/// round trip of 0.130 ms (the median of 3)"; empty where no pair passed.
std::string slowest_pair_line(const std::vector<PairOutcome> &outcomes,
                              const std::vector<std::string_view> &hosts, int rounds);

/// The wait of --pairs for a node's deadline of `deadline_seconds` (0: none), in seconds: half
/// the deadline, at least one second, so that the check ends, naming the pair, before the
/// deadline does; without a deadline, 10 s. What is left of the deadline when the check begins
/// cuts it further (pair_budget).
constexpr std::int64_t pairs_wait_seconds(std::int64_t deadline_seconds) {
  constexpr std::int64_t without_deadline = 10;
  if (deadline_seconds <= 0) {
    return without_deadline;
  }
  return deadline_seconds / 2 > 0 ? deadline_seconds / 2 : 1;
}

/// The waits of a check that may take `wait_us` and has `left_us` (0 or less: none, the largest
/// value: no deadline) before its last words are due: a word (a plan, a node's answer, the
/// verdict) 2 s at most, a fifth of what is left; the exchange what is left after three words,
/// `wait_us` at most, so that node 0 hears every answer and every node the verdict in time.
struct PairBudget {
  std::int64_t exchange_us;
  std::int64_t word_us;
};
constexpr PairBudget pair_budget(std::int64_t wait_us, std::int64_t left_us) {
  const std::int64_t left = left_us < 0 ? 0 : left_us;
  const std::int64_t word = left / 5 < 2'000'000 ? left / 5 : 2'000'000;
  const std::int64_t exchange = left - 3 * word;
  return {exchange < wait_us ? exchange : wait_us, word};
}

/// How long before a node's deadline of `deadline_seconds` every wait of --pairs ends, in
/// microseconds: a tenth of the deadline, from half a second to two seconds, in which node 0
/// names the broken pairs and every node hears it.
constexpr std::int64_t pairs_margin_us(std::int64_t deadline_seconds) {
  const std::int64_t tenth = deadline_seconds * 100'000;
  return tenth < 500'000 ? 500'000 : tenth > 2'000'000 ? 2'000'000 : tenth;
}
