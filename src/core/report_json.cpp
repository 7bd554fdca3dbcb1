// The report as JSON (doc/report.schema.json).
#include "core/escape.hpp"
#include "core/report_parts.hpp"

namespace {

// Builds the JSON report by joining text, with null or an empty list for whatever the run has not
// reached. json_report writes the top-level object and takes the node and pair lists from
// nodes_json and pairs_json, which test the record's stage with has() before they read the vectors
// of facts, sums and pairs. The literals leave out the quotes around text values, since
// json_string supplies them. Both arguments of this helper are evaluated even when `known` is
// false, so a caller must guard an index itself.
std::string number_or_null(bool known, std::int64_t value) {
  return known ? std::to_string(value) : "null";
}

std::string nodes_json(const RunRecord &run) {
  // The sums arrive later than the facts, so a node can be listed with a null sum. The conditional
  // around run.sums[rank] below keeps the vector from being indexed before then.
  const bool sums = run.has(Stage::report);
  std::string out;
  for (std::size_t rank = 0; run.has(Stage::pairs) && rank < run.facts.size(); ++rank) {
    const NodeFacts &facts = run.facts[rank];
    out += std::string(rank == 0 ? "\n" : ",\n") + "    {\"rank\": " + std::to_string(rank) +
           ", \"host\": " + json_string(text_of(facts.host)) +
           ", \"address\": " + json_string(text_of(facts.address)) +
           ", \"cpus\": " + json_string(text_of(facts.cpus)) +
           ", \"local_rank\": " + number_or_null(facts.local_rank >= 0, facts.local_rank) +
           ", \"startup_seconds\": " + seconds_text(facts.startup_us) +
           ", \"sum\": " + number_or_null(sums, sums ? run.sums[rank] : 0) + "}";
  }
  return out.empty() ? "[]" : "[" + out + "\n  ]";
}

std::string pairs_json(const RunRecord &run) {
  // null says that the pairs were not checked or the check is not complete; an empty list says
  // that it ran and had no pairs.
  if (!run.has(Stage::agreement) || !run.pairs_checked) {
    return "null";
  }
  const std::vector<std::string_view> hosts = hosts_of(run.facts);
  std::string out;
  for (const PairOutcome &pair : run.pairs) {
    // A pair has three outcomes: null when nothing is known of it, else true or false. Only a
    // passed pair has a round trip to show.
    out += std::string(out.empty() ? "\n" : ",\n") + "    {\"nodes\": [" +
           std::to_string(pair.pair.first) + ", " + std::to_string(pair.pair.second) +
           "], \"hosts\": [" + json_string(host_of(pair.pair.first, hosts)) + ", " +
           json_string(host_of(pair.pair.second, hosts)) + "], \"passed\": " +
           (!pair.known   ? "null"
            : pair.passed ? "true"
                          : "false") +
           ", \"round_trip_seconds\": " +
           (pair.passed ? seconds_text(pair.round_trip_us) : std::string("null")) + "}";
  }
  return out.empty() ? "[]" : "[" + out + "\n  ]";
}

} // namespace

std::string json_report(const RunRecord &run, const ReportEnding &ending) {
  const auto stage = static_cast<Stage>(run.reached.load(std::memory_order_acquire));
  // Unsigned addition wraps where signed overflow would be undefined, so a partial total may leave
  // the signed range and come back: 2^63-1, 1 and -1 still add up to 2^63-1.
  std::uint64_t total = 0;
  for (std::size_t rank = 0; run.has(Stage::report) && rank < run.sums.size(); ++rank) {
    total += static_cast<std::uint64_t>(run.sums[rank]);
  }
  std::string lines;
  for (const std::string &line : ending.lines) {
    lines += (lines.empty() ? "" : ", ") + json_string(line);
  }
  // The signature ends inside the schema string, which the 2 and the quote complete. A negative
  // status gives a null status but "passed": false.
  return std::string(report_signature(ReportFormat::json)) + "2\",\n" +
         "  \"range_sum\": " + json_string(RANGE_SUM_VERSION) + ",\n" +
         "  \"name\": " + json_string(run.name) + ",\n" +
         "  \"run\": {\"host\": " + json_string(run.host) +
         ", \"pid\": " + std::to_string(run.pid) +
         ", \"started\": " + json_string(utc_time(run.started_unix_us, true)) +
         ", \"seconds\": " + seconds_text(ending.now_us) + "},\n" +
         "  \"mpi\": {\"built_for\": " + json_string(run.built_for) +
         ", \"running_with\": " + json_string(run.running_with) + "},\n" +
         "  \"launcher\": {\"variable\": " + json_string(run.launched.size_name) +
         ", \"processes\": " + std::to_string(run.launched.known ? run.launched.size : 0) + "},\n" +
         "  \"stage\": " + json_string(stage_name(stage)) + ",\n" +
         "  \"N\": " + number_or_null(run.has(Stage::gather), run.argument.value) + ",\n" +
         "  \"nodes\": " + nodes_json(run) + ",\n" + "  \"pairs\": " + pairs_json(run) + ",\n" +
         "  \"total\": " +
         number_or_null(run.has(Stage::report), static_cast<std::int64_t>(total)) + ",\n" +
         "  \"status\": " + number_or_null(ending.status >= 0, ending.status) + ",\n" +
         "  \"passed\": " + (ending.status == 0 ? "true" : "false") + ",\n" + "  \"lines\": [" +
         lines + "],\n" + "  \"lines_left_out\": " + std::to_string(ending.lines_left_out) +
         "\n}\n";
}
