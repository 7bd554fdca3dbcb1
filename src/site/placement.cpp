// --hosts: where every node ran, and whether that is where the launcher meant it to run.
#include "site/placement.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace {

std::string named(int rank, const NodeFacts &facts) {
  return "node " + std::to_string(rank) + " (host " + std::string(text_of(facts.host)) + ")";
}

// Two decimals after the division by a million: 1234567 microseconds read "1.23 s".
std::string seconds(std::int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(microseconds) / 1e6);
  return text;
}

} // namespace

// Writes the set as ascending runs: CPUs 0, 1, 2, 3 and 8 become "0-3,8". An empty set becomes
// "none".
void write_cpu_list(const cpu_set_t &set, std::array<char, 64> &text) {
  std::string list;
  const auto in_set = [&set](std::size_t cpu) { return CPU_ISSET(cpu, &set) != 0; };
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!in_set(cpu)) {
      continue;
    }
    std::size_t last = cpu;
    while (last + 1 < CPU_SETSIZE && in_set(last + 1)) {
      ++last;
    }
    if (!list.empty()) {
      list.append(",");
    }
    list.append(std::to_string(cpu));
    if (last > cpu) {
      list.append("-").append(std::to_string(last));
    }
    // The loop's own step then moves past the run, to a CPU known to be outside the set or to the
    // end.
    cpu = last;
  }
  // 64 characters or more would leave no room for a terminator: 60 are kept and "..." makes 63,
  // which can cut a number in the middle.
  if (list.size() >= text.size()) {
    list.resize(text.size() - 4);
    list.append("...");
  }
  set_text(text, list.empty() ? std::string_view("none") : std::string_view(list));
}

// Two passes, each returning at its first finding: the plan's hosts for every node first, then the
// local ranks host by host. So a node on the wrong host is named before a local rank that is wrong
// because of it.
std::string misplaced(const std::vector<NodeFacts> &all, const SlurmPlan &plan) {
  std::map<std::string_view, std::vector<int>> nodes_of;
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    const int r = static_cast<int>(rank);
    const NodeFacts &facts = all[rank];
    // The plan is indexed by the launcher's rank, not the MPI rank; a node whose launcher rank is
    // unknown or beyond the plan is not compared with it.
    if (!plan.node_of_task.empty() && facts.launcher_rank >= 0 &&
        facts.launcher_rank < static_cast<int>(plan.node_of_task.size())) {
      const std::string &meant = plan.hosts[static_cast<std::size_t>(
          plan.node_of_task[static_cast<std::size_t>(facts.launcher_rank)])];
      if (meant != text_of(facts.host)) {
        return named(r, facts) + " is not where the step's plan puts it: it should be on host " +
               meant;
      }
    }
    // The keys are views into the facts in `all`, which outlive this map.
    nodes_of[text_of(facts.host)].push_back(r);
  }
  for (const auto &[host, ranks] : nodes_of) {
    std::set<int> local_ranks;
    for (const int r : ranks) {
      const NodeFacts &facts = all[static_cast<std::size_t>(r)];
      const auto count = static_cast<std::int32_t>(ranks.size());
      // A node without a local rank is not checked, but it still counts among its host's nodes.
      if (facts.local_rank < 0) {
        continue;
      }
      if (!local_ranks.insert(facts.local_rank).second) {
        return named(r, facts) + " has the local rank " + std::to_string(facts.local_rank) +
               " of another node of its host: the launcher's layout does not match the hosts";
      }
      // With two nodes on a host, local ranks 0 and 2 differ, yet 2 is not below the count of 2,
      // so the second is named. A negative local_size leaves only this bound to check.
      if (facts.local_rank >= count || (facts.local_size >= 0 && facts.local_size != count)) {
        const std::string of =
            facts.local_size >= 0 ? " of " + std::to_string(facts.local_size) : std::string();
        return named(r, facts) + " has the local rank " + std::to_string(facts.local_rank) + of +
               " on its host, which has " + std::to_string(count) +
               " of the run's nodes: the launcher placed it elsewhere";
      }
    }
  }
  return {};
}

// The map sorts by host name, so `order` keeps the hosts as their first nodes came: nodes on b, a,
// b give b's line, with nodes 0 and 2, before a's.
std::vector<std::string> host_lines(const std::vector<NodeFacts> &all) {
  std::vector<std::string> order;
  std::map<std::string, std::string> line_of;
  std::size_t slowest = 0;
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    const NodeFacts &facts = all[rank];
    const std::string host(text_of(facts.host));
    std::string &line = line_of[host];
    if (line.empty()) {
      order.push_back(host);
      line = "Host " + host + ":";
    } else {
      line += ",";
    }
    line += " node " + std::to_string(rank) + " (CPUs " + std::string(text_of(facts.cpus));
    if (facts.local_rank >= 0) {
      line += ", local rank " + std::to_string(facts.local_rank);
    }
    line += ")";
    // Strictly greater, so of equally slow nodes the lowest rank is named.
    if (facts.startup_us > all[slowest].startup_us) {
      slowest = rank;
    }
  }
  std::vector<std::string> lines(order.size());
  std::transform(order.begin(), order.end(), lines.begin(),
                 [&line_of](const std::string &host) { return line_of[host]; });
  if (!all.empty()) {
    const auto fastest = std::min_element(all.begin(), all.end(), [](const auto &a, const auto &b) {
      return a.startup_us < b.startup_us;
    });
    lines.push_back("The slowest start-up: host " + std::string(text_of(all[slowest].host)) +
                    ", node " + std::to_string(slowest) + ", " + seconds(all[slowest].startup_us) +
                    " (the fastest " + seconds(fastest->startup_us) + ")");
  }
  return lines;
}
