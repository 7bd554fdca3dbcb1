// --pairs without MPI: the plan of pairs, and the slowest pair.
#include "core/pair_plan.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

// Turns host names listed by rank into the pairs to test, and words the slowest of their outcomes.
// nodes_by_host groups the ranks first; plan_pairs then links every two groups and rings the nodes
// inside each. An empty name stands for a host not known, and both the grouping and the search for
// the slowest pass over it. The groups hold views, so the names must outlive them.
std::string_view host_of(int rank, const std::vector<std::string_view> &hosts) {
  return rank >= 0 && static_cast<std::size_t>(rank) < hosts.size()
             ? hosts[static_cast<std::size_t>(rank)]
             : std::string_view();
}

std::vector<std::pair<std::string_view, std::vector<int>>>
nodes_by_host(const std::vector<std::string_view> &hosts) {
  std::vector<std::pair<std::string_view, std::vector<int>>> by_host;
  std::map<std::string_view, std::size_t> index;
  for (std::size_t rank = 0; rank < hosts.size(); ++rank) {
    if (hosts[rank].empty()) {
      continue;
    }
    // index maps a host to its place in by_host, which keeps the order of first appearance that
    // the map alone would lose.
    const auto [at, added] = index.try_emplace(hosts[rank], by_host.size());
    if (added) {
      by_host.push_back({hosts[rank], {}});
    }
    by_host[at->second].second.push_back(static_cast<int>(rank));
  }
  return by_host;
}

std::vector<NodePair> plan_pairs(const std::vector<std::string_view> &hosts) {
  const auto by_host = nodes_by_host(hosts);
  std::vector<std::size_t> turn(by_host.size(), 0);
  const auto next_node = [&](std::size_t host) {
    const std::vector<int> &nodes = by_host[host].second;
    // The counter wraps round the host's nodes: nodes 3 and 7 serve as 3, 7, 3. A group is made
    // only along with its first node, so the divisor is not zero.
    return nodes[turn[host]++ % nodes.size()];
  };
  std::vector<NodePair> pairs;
  for (std::size_t a = 0; a < by_host.size(); ++a) {
    for (std::size_t b = a + 1; b < by_host.size(); ++b) {
      const int x = next_node(a);
      const int y = next_node(b);
      pairs.push_back({std::min(x, y), std::max(x, y)});
    }
  }
  for (const auto &[host, nodes] : by_host) {
    // Two nodes get one step, since a second would repeat their pair; nodes 0, 1, 2 give 0-1, 1-2
    // and 0-2.
    const std::size_t ring = nodes.size() < 2 ? 0 : nodes.size() == 2 ? 1 : nodes.size();
    for (std::size_t i = 0; i < ring; ++i) {
      const int x = nodes[i];
      const int y = nodes[(i + 1) % nodes.size()];
      pairs.push_back({std::min(x, y), std::max(x, y)});
    }
  }
  return pairs;
}

std::string slowest_pair_line(const std::vector<PairOutcome> &outcomes,
                              const std::vector<std::string_view> &hosts, int rounds) {
  const PairOutcome *slowest = nullptr;
  bool across = false;
  for (const PairOutcome &outcome : outcomes) {
    const std::string_view a = host_of(outcome.pair.first, hosts);
    const std::string_view b = host_of(outcome.pair.second, hosts);
    if (!outcome.passed || a.empty() || b.empty()) {
      continue;
    }
    // A pair of two hosts wins over any pair of one host's nodes.
    const bool crosses = a != b;
    // A pair across hosts at 130 us replaces a local one at 900 us; between pairs of the same kind
    // a tie keeps the earlier.
    if (slowest == nullptr || (crosses && !across) ||
        (crosses == across && outcome.round_trip_us > slowest->round_trip_us)) {
      slowest = &outcome;
      across = crosses;
    }
  }
  if (slowest == nullptr) {
    return {};
  }
  char trip[32];
  std::snprintf(trip, sizeof trip, "%.3f ms", static_cast<double>(slowest->round_trip_us) / 1e3);
  const NodePair pair = slowest->pair;
  return "The slowest pair: node " + std::to_string(pair.first) + " (host " +
         std::string(host_of(pair.first, hosts)) + ") and node " + std::to_string(pair.second) +
         " (host " + std::string(host_of(pair.second, hosts)) + "), a round trip of " + trip +
         " (the median of " + std::to_string(rounds) + ")";
}
