// --pairs without MPI: node 0's lines on the pairs that failed.
#include "core/messages.hpp"
#include "core/pair_plan.hpp"

#include <algorithm>
#include <map>
#include <utility>

std::vector<Line> failed_pair_lines(const NodeName &speaker,
                                    const std::vector<PairOutcome> &outcomes,
                                    const std::vector<std::string_view> &hosts,
                                    const PairWaits &waits) {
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
    lines.push_back(not_heard_message(speaker, first_unheard, unheard, waits.facts));
  }
  std::vector<int> silent; // the nodes whose pairs are not known
  for (const PairOutcome &outcome : outcomes) {
    if (!outcome.known &&
        std::find(silent.begin(), silent.end(), outcome.pair.first) == silent.end()) {
      silent.push_back(outcome.pair.first);
    }
  }
  std::sort(silent.begin(), silent.end());
  if (!silent.empty()) {
    lines.push_back(unanswered_message(speaker, {silent.front(), host_of(silent.front(), hosts)},
                                       static_cast<int>(silent.size()), waits.word));
  }
  // A host is cut off when every one of its pairs with the other hosts failed: with two or more
  // other hosts, that is the host's fault rather than one link's.
  const auto by_host = nodes_by_host(hosts);
  std::map<std::string_view, std::pair<int, int>> tried_failed;
  for (const PairOutcome &outcome : outcomes) {
    const std::string_view a = host_of(outcome.pair.first, hosts);
    const std::string_view b = host_of(outcome.pair.second, hosts);
    if (a.empty() || b.empty() || a == b) {
      continue;
    }
    // A pair not known counts as tried and not failed: the host may not be cut off.
    for (const std::string_view host : {a, b}) {
      ++tried_failed[host].first;
      tried_failed[host].second += outcome.passed || !outcome.known ? 0 : 1;
    }
  }
  std::vector<std::string_view> cut_off;
  for (const auto &[host, nodes] : by_host) {
    const auto [tried, failed] = tried_failed[host];
    if (by_host.size() >= 3 && tried > 0 && failed == tried) {
      cut_off.push_back(host);
      lines.push_back(host_cut_off_message(speaker, host, nodes.front(),
                                           static_cast<int>(nodes.size()),
                                           static_cast<int>(by_host.size()) - 1, waits.exchange));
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
    if (outcome.passed || !outcome.known || a.empty() || b.empty() || is_cut_off(a) ||
        is_cut_off(b)) {
      continue;
    }
    const auto [at, added] = group_of.try_emplace(std::minmax(a, b), groups.size());
    if (added) {
      groups.push_back({outcome.pair, 0});
    } else {
      ++groups[at->second].second;
    }
  }
  for (const auto &[pair, more] : groups) {
    lines.push_back(pair_failed_message(speaker, {pair.first, host_of(pair.first, hosts)},
                                        {pair.second, host_of(pair.second, hosts)}, waits.exchange,
                                        more));
  }
  return lines;
}
