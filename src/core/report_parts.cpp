// What the report's forms share.
#include "core/report_parts.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>

// Formats times and stage names for the reports and sums up nodes by host and node pairs by host
// pair. Both groupings work alike: a map holds each key's position in the result vector, so groups
// keep the order of first appearance, not of name. The results hold views of host names, not
// copies, so the facts behind them must outlive them.
std::string utc_time(std::int64_t unix_us, bool zone) {
  // gmtime_r reads no time zone: the date is arithmetic alone.
  const std::time_t seconds = unix_us / 1'000'000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), zone ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%dT%H:%M:%S",
                &parts);
  return text.data();
}

std::string seconds_text(std::int64_t microseconds) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.6f", static_cast<double>(microseconds) / 1e6);
  return text.data();
}

std::string_view stage_name(Stage stage) {
  // Indexed by Stage, so the order must follow the enum.
  constexpr std::array<std::string_view, stage_count> names = {"start-up", "pairs",  "agreement",
                                                               "gather",   "report", "verdict"};
  return names[static_cast<std::size_t>(stage)];
}

std::vector<HostSummary> hosts_summary(const std::vector<NodeFacts> &all) {
  std::vector<HostSummary> hosts;
  std::map<std::string_view, std::size_t> index;
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    const NodeFacts &facts = all[rank];
    // hosts.size() is the position a new host is about to get; for a known name try_emplace
    // changes nothing and `at` gives the earlier position.
    const auto [at, added] = index.try_emplace(text_of(facts.host), hosts.size());
    if (added) {
      hosts.push_back({text_of(facts.host), {}, facts.startup_us});
    }
    HostSummary &host = hosts[at->second];
    host.nodes.push_back(static_cast<int>(rank));
    host.slowest_us = std::max(host.slowest_us, facts.startup_us);
  }
  return hosts;
}

std::vector<HostPair> pairs_by_hosts(const std::vector<PairOutcome> &outcomes,
                                     const std::vector<std::string_view> &hosts) {
  std::vector<HostPair> groups;
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> index;
  for (const PairOutcome &outcome : outcomes) {
    const std::string_view first = host_of(outcome.pair.first, hosts);
    const std::string_view second = host_of(outcome.pair.second, hosts);
    // Ordering the two names makes x-w and w-x one group. An empty name sorts first, so testing
    // `a` alone below covers both.
    const std::string_view a = std::min(first, second);
    const std::string_view b = std::max(first, second);
    if (a.empty() || !outcome.known) {
      continue;
    }
    const auto [at, added] = index.try_emplace({a, b}, groups.size());
    if (added) {
      groups.push_back({a, b, -1, 0, {}});
    }
    HostPair &group = groups[at->second];
    if (outcome.passed) {
      group.slowest_us = std::max(group.slowest_us, outcome.round_trip_us);
    } else if (group.failed++ == 0) {
      group.first_failed = outcome.pair;
    }
  }
  return groups;
}
