#pragma once
// What the report's forms share: times as text, and the run's hosts and pairs of hosts summed up.

#include "core/record.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// A wall-clock time, microseconds since 1970 in UTC, as ISO 8601 to the second
/// ("2027-01-04T05:48:43", with "Z" after it where `zone` asks).
std::string utc_time(std::int64_t unix_us, bool zone);

/// Microseconds as seconds, to the microsecond ("0.412000").
std::string seconds_text(std::int64_t microseconds);

/// A stage as the reports name it: "start-up", "pairs", "agreement", "gather", "report",
/// "verdict".
std::string_view stage_name(Stage stage);

/// One host of the run: its name, its nodes, and its nodes' slowest start-up.
struct HostSummary {
  std::string_view host;
  std::vector<int> nodes;
  std::int64_t slowest_us;
};

/// Every host of `all`, in the order of its first node.
std::vector<HostSummary> hosts_summary(const std::vector<NodeFacts> &all);

/// What --pairs found between two hosts (`a` == `b`: one host's own nodes).
struct HostPair {
  std::string_view a;
  std::string_view b;
  std::int64_t slowest_us; ///< the slowest round trip of their pairs that passed; -1: none
  int failed;              ///< how many of their pairs failed
  NodePair first_failed;   ///< the first of them
};

/// The pairs of `outcomes` grouped by their nodes' hosts (`hosts`, by rank), in the order of each
/// group's first pair; pairs with a node whose host is not known are left out.
std::vector<HostPair> pairs_by_hosts(const std::vector<PairOutcome> &outcomes,
                                     const std::vector<std::string_view> &hosts);
