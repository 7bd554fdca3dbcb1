// --pairs without MPI: the plan of pairs, and node 0's lines on those that failed.
#include "site/pair_plan.hpp"

#include "guards/messages.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace {

// Groups ranks by host name, plans from those groups which pairs to test, and later turns the
// pairs' outcomes into node 0's lines. Planning and reporting share nodes_by_host but keep no
// state between calls, so both need the same `hosts` for a rank to mean the same node. An empty
// name marks a node whose host is unknown, and the loops pass over it. Host names stay views into
// the caller's text, which must outlive the groups.
std::string_view host_of(int rank, const std::vector<std::string_view> &hosts) {
  return rank >= 0 && static_cast<std::size_t>(rank) < hosts.size()
             ? hosts[static_cast<std::size_t>(rank)]
             : std::string_view();
}

// The hosts of `hosts` that said where they run, in the order of their first node, with their
// nodes.
std::vector<std::pair<std::string_view, std::vector<int>>>
nodes_by_host(const std::vector<std::string_view> &hosts) {
  std::vector<std::pair<std::string_view, std::vector<int>>> by_host;
  std::map<std::string_view, std::size_t> index;
  for (std::size_t rank = 0; rank < hosts.size(); ++rank) {
    if (hosts[rank].empty()) {
      continue;
    }
    // The size is taken before the push below, so a new host is indexed at the very place it is
    // about to fill. The map only finds hosts; the vector keeps their order of first appearance.
    const auto [at, added] = index.try_emplace(hosts[rank], by_host.size());
    if (added) {
      by_host.push_back({hosts[rank], {}});
    }
    by_host[at->second].second.push_back(static_cast<int>(rank));
  }
  return by_host;
}

} // namespace

std::vector<NodePair> plan_pairs(const std::vector<std::string_view> &hosts) {
  const auto by_host = nodes_by_host(hosts);
  // Counts how often each host has supplied a node. With ranks 0 and 1 on host a, 2 on b and 3 on
  // c, the loops below give (0,2), (1,3) and (2,3): a's second turn moves on to rank 1, and a
  // third would wrap to 0.
  std::vector<std::size_t> turn(by_host.size(), 0);
  const auto next_node = [&](std::size_t host) {
    const std::vector<int> &nodes = by_host[host].second;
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
    // Two nodes need one step, because the step back from the second to the first would repeat the
    // same pair. Nodes 4, 5 and 6 give (4,5), (5,6) and, closing the ring, (4,6), lower rank
    // first.
    const std::size_t ring = nodes.size() < 2 ? 0 : nodes.size() == 2 ? 1 : nodes.size();
    for (std::size_t i = 0; i < ring; ++i) {
      const int x = nodes[i];
      const int y = nodes[(i + 1) % nodes.size()];
      pairs.push_back({std::min(x, y), std::max(x, y)});
    }
  }
  return pairs;
}

std::vector<Line> failed_pair_lines(const NodeName &speaker,
                                    const std::vector<PairOutcome> &outcomes,
                                    const std::vector<std::string_view> &hosts,
                                    std::int64_t seconds) {
  std::vector<Line> lines;
  int first_unheard = -1;
  int unheard = 0;
  for (std::size_t rank = 0; rank < hosts.size(); ++rank) {
    if (hosts[rank].empty()) {
      first_unheard = first_unheard < 0 ? static_cast<int>(rank) : first_unheard;
      ++unheard;
    }
  }
  if (unheard > 0) {
    lines.push_back(not_heard_message(speaker, first_unheard, unheard, seconds));
  }
  // A host is cut off when every one of its pairs with the other hosts failed: with two or more
  // other hosts, that is the host's fault rather than one link's.
  const auto by_host = nodes_by_host(hosts);
  // Per host, how many of its pairs with other hosts were tried and how many of them failed; one
  // pair counts towards both its hosts.
  std::map<std::string_view, std::pair<int, int>> tried_failed;
  for (const PairOutcome &outcome : outcomes) {
    const std::string_view a = host_of(outcome.pair.first, hosts);
    const std::string_view b = host_of(outcome.pair.second, hosts);
    if (a.empty() || b.empty() || a == b) {
      continue;
    }
    for (const std::string_view host : {a, b}) {
      ++tried_failed[host].first;
      tried_failed[host].second += outcome.passed ? 0 : 1;
    }
  }
  std::vector<std::string_view> cut_off;
  for (const auto &[host, nodes] : by_host) {
    const auto [tried, failed] = tried_failed[host];
    // Of hosts a, b and c, if a-b and a-c failed but b-c passed, a has 2 of 2 failed and is cut
    // off, while b and c have 1 of 2 and are not. A host without outcomes reads as 0 of 0, which
    // `tried > 0` keeps out.
    if (by_host.size() >= 3 && tried > 0 && failed == tried) {
      cut_off.push_back(host);
      lines.push_back(host_cut_off_message(speaker, host, nodes.front(),
                                           static_cast<int>(nodes.size()),
                                           static_cast<int>(by_host.size()) - 1, seconds));
    }
  }
  const auto is_cut_off = [&cut_off](std::string_view host) {
    return std::find(cut_off.begin(), cut_off.end(), host) != cut_off.end();
  };
  // The rest, a line for each pair of hosts: its first failed pair, and how many more.
  std::vector<std::pair<NodePair, int>> groups;
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> group_of;
  for (const PairOutcome &outcome : outcomes) {
    const std::string_view a = host_of(outcome.pair.first, hosts);
    const std::string_view b = host_of(outcome.pair.second, hosts);
    if (outcome.passed || a.empty() || b.empty() || is_cut_off(a) || is_cut_off(b)) {
      continue;
    }
    // Minmax orders the two names, so a-b and b-a fall into one group whichever host has the lower
    // rank; a host's own nodes group under its name twice.
    const auto [at, added] = group_of.try_emplace(std::minmax(a, b), groups.size());
    if (added) {
      groups.push_back({outcome.pair, 0});
    } else {
      ++groups[at->second].second;
    }
  }
  for (const auto &[pair, more] : groups) {
    lines.push_back(pair_failed_message(speaker, {pair.first, host_of(pair.first, hosts)},
                                        {pair.second, host_of(pair.second, hosts)}, seconds, more));
  }
  return lines;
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
    // A first crossing pair of 130 us replaces a same-host pair of 900 us, and no same-host pair
    // can replace it afterwards. Within one kind only a strictly longer trip wins, so a tie keeps
    // the earlier pair.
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
