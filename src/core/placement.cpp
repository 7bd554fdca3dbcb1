// --hosts: where every node ran, and whether that is where the launcher meant it to run.
#include "core/placement.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

namespace {

// Compares where the nodes ran with what was meant and returns the first mismatch as a sentence,
// or an empty string. misplaced checks the Slurm plan first, then calls misnamed to compare host
// names with network addresses, and last checks the launcher's local ranks. That last check groups
// nodes by host name, so it needs misnamed to have found nothing first. The "(host X)" written
// here is also searched for by cases_of in report_junit.cpp, so the two must change together.
std::string named(std::size_t rank, const NodeFacts &facts) {
  return "node " + std::to_string(rank) + " (host " + std::string(text_of(facts.host)) + ")";
}

// By the nodes' addresses: one host under two names (the node out of place is the one whose name
// is another host's, else the one of the name fewer of its host's nodes use, else the later), or
// two hosts of one name.
std::string misnamed(const std::vector<NodeFacts> &all) {
  std::map<std::uint64_t, std::map<std::string_view, std::vector<std::size_t>>> names_of;
  std::map<std::string_view, std::set<std::uint64_t>> hosts_named;
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    // A host_id of 0 stays out of both maps; otherwise all such nodes would count as one host
    // under several names.
    if (all[rank].host_id != 0) {
      names_of[all[rank].host_id][text_of(all[rank].host)].push_back(rank);
      hosts_named[text_of(all[rank].host)].insert(all[rank].host_id);
    }
  }
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    const auto &names = names_of[all[rank].host_id];
    if (all[rank].host_id == 0 || names.size() < 2) {
      continue;
    }
    // The largest tuple is the name out of place. Negating the unsigned size wraps and so reverses
    // its order: if nodes 0 and 1 say x and node 2 says y on one host, the values are 2^64-2 and
    // 2^64-1, y wins, and node 2 is reported against node 0.
    const auto odd = [&](const auto &name) {
      return std::tuple{hosts_named[name.first].size() > 1, -name.second.size(),
                        name.second.front()};
    };
    const auto out = std::max_element(
        names.begin(), names.end(), [&](const auto &a, const auto &b) { return odd(a) < odd(b); });
    const std::size_t wrong = out->second.front();
    const std::size_t right =
        (out == names.begin() ? std::next(names.begin()) : names.begin())->second.front();
    return named(wrong, all[wrong]) + " runs on the host of " + named(right, all[right]) +
           " (address " + std::string(text_of(all[wrong].address)) +
           "), which it calls by another name";
  }
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    const auto &ids = hosts_named[text_of(all[rank].host)];
    if (all[rank].host_id == 0 || ids.size() < 2) {
      continue;
    }
    // The set has at least two ids, so its first and last differ and one of them is not this
    // node's. The loop above has left each known host a single name, so begin() below finds the
    // shared one.
    const std::uint64_t other = *ids.begin() != all[rank].host_id ? *ids.begin() : *ids.rbegin();
    const std::size_t twin = names_of[other].begin()->second.front();
    const auto [first, second] = std::minmax(rank, twin);
    return named(first, all[first]) + " and " + named(second, all[second]) +
           " run on two hosts that both call themselves " + std::string(text_of(all[rank].host)) +
           " (addresses " + std::string(text_of(all[first].address)) + " and " +
           std::string(text_of(all[second].address)) + ")";
  }
  return {};
}

} // namespace

std::string misplaced(const std::vector<NodeFacts> &all, const SlurmPlan &plan) {
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    const NodeFacts &facts = all[rank];
    const auto task = static_cast<std::size_t>(facts.launcher_rank);
    // With an empty plan no task is in range, so nothing is compared.
    if (facts.launcher_rank >= 0 && task < plan.node_of_task.size()) {
      const std::string &meant = plan.hosts[static_cast<std::size_t>(plan.node_of_task[task])];
      if (meant != text_of(facts.host)) {
        return named(rank, facts) + " is not where the step's plan puts it: it should be on host " +
               meant;
      }
    }
  }
  if (std::string problem = misnamed(all); !problem.empty()) {
    return problem;
  }
  std::map<std::string_view, std::vector<std::size_t>> nodes_of;
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    nodes_of[text_of(all[rank].host)].push_back(rank);
  }
  for (const auto &[host, ranks] : nodes_of) {
    std::set<int> local_ranks;
    for (const std::size_t rank : ranks) {
      const NodeFacts &facts = all[rank];
      const auto count = static_cast<std::int32_t>(ranks.size());
      if (facts.local_rank < 0) {
        continue;
      }
      if (!local_ranks.insert(facts.local_rank).second) {
        return named(rank, facts) + " has the local rank " + std::to_string(facts.local_rank) +
               " of another node of its host: the launcher's layout does not match the hosts";
      }
      // Two nodes with local ranks 0 and 2 do not repeat, yet 2 >= 2 is reported. A negative
      // local_size is not compared.
      if (facts.local_rank >= count || (facts.local_size >= 0 && facts.local_size != count)) {
        const std::string of =
            facts.local_size >= 0 ? " of " + std::to_string(facts.local_size) : std::string();
        return named(rank, facts) + " has the local rank " + std::to_string(facts.local_rank) + of +
               " on its host, which has " + std::to_string(count) +
               " of the run's nodes: the launcher placed it elsewhere";
      }
    }
  }
  return {};
}
