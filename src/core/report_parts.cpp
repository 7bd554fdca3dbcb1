// What the report's forms share.
#include "core/report_parts.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

std::string utc_time(std::int64_t unix_us, bool zone) {
  // Days to a civil date (Howard Hinnant's algorithm), so that no time zone is read.
  const std::int64_t seconds = unix_us / 1'000'000;
  const std::int64_t days = seconds / 86400 + 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const std::int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * of_year + 2) / 153;
  const std::int64_t day = of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t of_day = seconds % 86400;
  std::array<char, 128> text{};
  std::snprintf(text.data(), text.size(), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld%s",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60),
                zone ? "Z" : "");
  return text.data();
}

std::string seconds_text(std::int64_t microseconds) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.6f", static_cast<double>(microseconds) / 1e6);
  return text.data();
}

std::string_view stage_name(Stage stage) {
  constexpr std::array<std::string_view, stage_count> names = {"start-up", "pairs",  "agreement",
                                                               "gather",   "report", "verdict"};
  return names[static_cast<std::size_t>(stage)];
}

std::vector<HostSummary> hosts_summary(const std::vector<NodeFacts> &all) {
  std::vector<HostSummary> hosts;
  std::map<std::string_view, std::size_t> index;
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    const NodeFacts &facts = all[rank];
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
    const std::string_view a = std::min(first, second);
    const std::string_view b = std::max(first, second);
    if (a.empty()) {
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
