// The report as metrics in Prometheus's text format, for the node exporter's textfile collector:
// every name with range_sum_ before it, in base units, each labelled with the run's name.
#include "core/escape.hpp"
#include "core/report_parts.hpp"

#include <algorithm>

namespace {

// Writes the run as gauges, one block of HELP, TYPE and sample lines for each metric.
// metrics_report picks the metrics and gauge formats them, adding the range_sum_ prefix and the
// shared check label. The status, start and duration are written for every run, while the others
// wait for the stage or the count that makes them known, so a missing metric means not known
// rather than zero.
struct Metric {
  std::string_view name;
  std::string_view help;
};

std::string gauge(const Metric &metric, const std::string &labels,
                  const std::vector<std::pair<std::string, std::string>> &samples) {
  const std::string name = "range_sum_" + std::string(metric.name);
  std::string out = "# HELP ";
  out.append(name).append(" ").append(metric.help).append("\n# TYPE ").append(name);
  out += " gauge\n";
  // `more` follows the shared labels directly, so it must be empty or start with a comma, as in
  // {check="nightly",host="a"}.
  for (const auto &[more, value] : samples) {
    out.append(name).append("{").append(labels).append(more).append("} ").append(value);
    out += '\n';
  }
  return out;
}

} // namespace

std::string metrics_report(const RunRecord &run, const ReportEnding &ending) {
  const std::string labels = "check=\"" + label_value(run.name) + "\"";
  const auto one = [](std::string value) {
    return std::vector<std::pair<std::string, std::string>>{{"", std::move(value)}};
  };
  const bool ended = ending.status >= 0;
  // The signature begins with # and is followed by neither HELP nor TYPE, so Prometheus reads the
  // line as a comment.
  std::string out = std::string(report_signature(ReportFormat::metrics)) + "2\n";
  // A run under way has status -1 and so reads 0 here, as a failed one does; the running gauge
  // tells the two apart.
  out += gauge({"passed", "Whether the run passed: status 0 and every check held (1), or not (0)."},
               labels, one(ending.status == 0 ? "1" : "0"));
  out += gauge({"running", "Whether the run was under way when this was written (1), or over (0)."},
               labels, one(ended ? "0" : "1"));
  out += gauge({"exit_status", "The run's exit status, -1 while it is under way."}, labels,
               one(std::to_string(ending.status)));
  // Integer division drops the fraction of a second.
  out += gauge({"last_run_timestamp_seconds", "When the run started, in seconds since 1970."},
               labels, one(std::to_string(run.started_unix_us / 1'000'000)));
  out += gauge({"run_seconds", "How long the run took, or has taken so far."}, labels,
               one(seconds_text(ending.now_us)));
  // Before MPI has joined the nodes their count is not known: a 0 there would read as a run
  // without nodes, so the sample waits, as range_sum_n does.
  if (run.num_nodes > 0) {
    out += gauge({"nodes", "The run's processes, as MPI joined them."}, labels,
                 one(std::to_string(run.num_nodes)));
  }
  if (run.has(Stage::gather)) {
    out += gauge({"n", "The N that every node agreed on."}, labels,
                 one(std::to_string(run.argument.value)));
  }
  if (run.has(Stage::pairs)) {
    const std::vector<HostSummary> hosts = hosts_summary(run.facts);
    // Sized beforehand because std::transform writes into existing elements and does not append.
    std::vector<std::pair<std::string, std::string>> startups(hosts.size());
    std::transform(hosts.begin(), hosts.end(), startups.begin(), [](const HostSummary &host) {
      return std::pair{",host=\"" + label_value(host.host) + "\"", seconds_text(host.slowest_us)};
    });
    out += gauge({"hosts", "The hosts the run's nodes ran on."}, labels,
                 one(std::to_string(startups.size())));
    out += gauge({"host_startup_seconds", "The slowest start-up of a host's nodes."}, labels,
                 startups);
  }
  if (run.has(Stage::agreement) && run.pairs_checked) {
    // -1 stands for no passed pair. Only passed pairs can raise it, so with round trips of 150 and
    // 90 and one failure it ends at 150.
    std::int64_t slowest = -1;
    std::int64_t failed = 0;
    for (const PairOutcome &pair : run.pairs) {
      slowest = pair.passed ? std::max(slowest, pair.round_trip_us) : slowest;
      failed += pair.passed ? 0 : 1;
    }
    out += gauge({"pairs_failed", "With --pairs: the pairs of nodes that could not exchange."},
                 labels, one(std::to_string(failed)));
    // Without a passed pair there is no time to give, and -1 would be written as -0.000001, so the
    // gauge is left out.
    if (slowest >= 0) {
      out += gauge({"pair_round_trip_seconds", "With --pairs: the slowest pair's round trip."},
                   labels, one(seconds_text(slowest)));
    }
  }
  return out;
}
