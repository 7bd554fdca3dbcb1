// The report as JUnit XML, as Jenkins and GitLab read it: a case for each check that ran, for
// each host with --hosts and each pair of hosts with --pairs.
#include "core/escape.hpp"
#include "core/exit_status.hpp"
#include "core/messages.hpp"
#include "core/report_parts.hpp"

#include <algorithm>
#include <array>

namespace {

// Turns the run into a flat list of test cases and writes them as one JUnit suite. cases_of walks
// the stages in order and adds a case for the checks the run came to, while failed_check names the
// one check that gets the run's first error line. junit_report calls cases_of only for a run that
// has ended, then renders the cases and counts the failures. An empty failure text is what marks a
// case as passed, so a failing case must carry some text.
struct Case {
  std::string classname;
  std::string name;
  std::int64_t time_us;
  std::string failure; // empty: passed
};

// The check that a failed run failed in: the stage where it ended, or one its status names.
std::string_view failed_check(const RunRecord &run, int status, Stage stage) {
  // These statuses name their check whatever the stage; other failures fall through to the table
  // by stage.
  if (status == exit_broken_pairs) {
    return "pairs";
  }
  if (status == exit_bad_argument) {
    return "agreement";
  }
  if (status == exit_misplaced) {
    return "placement";
  }
  if (status == exit_wrong_result && run.has(Stage::gather)) {
    return "sums";
  }
  // Indexed by Stage, so the order must follow the enum. The names must match those given to
  // check() in cases_of, or the failure is attached to no check but the verdict.
  constexpr std::array<std::string_view, stage_count> check_of = {"one world", "pairs", "agreement",
                                                                  "sums",      "sums",  "verdict"};
  return check_of[static_cast<std::size_t>(stage)];
}

std::vector<Case> cases_of(const RunRecord &run, const ReportEnding &ending) {
  const auto stage = static_cast<Stage>(run.reached.load(std::memory_order_acquire));
  const std::string first_line = ending.lines.empty()
                                     ? "the run ended with status " + std::to_string(ending.status)
                                     : ending.lines.front();
  // With status 0 this is empty and equals no case's name, so no check is marked as failed.
  const std::string_view failed = ending.status > 0 ? failed_check(run, ending.status, stage) : "";
  // A stage not reached has -1, and the time then runs up to now: pairs reached at 300000 with no
  // agreement by 500000 gives 200000. `from` must have been reached, or its -1 would add a
  // microsecond.
  const auto took = [&run, &ending](Stage from, Stage to) {
    const std::int64_t end = run.reached_us[static_cast<std::size_t>(to)];
    return (end >= 0 ? end : ending.now_us) - run.reached_us[static_cast<std::size_t>(from)];
  };
  std::vector<Case> cases;
  const auto check = [&](std::string_view name, Stage from, Stage to) {
    cases.push_back(
        {run.name, std::string(name), took(from, to), name == failed ? first_line : std::string()});
  };
  check("one world", Stage::start_up, Stage::pairs);
  const std::vector<std::string_view> hosts = hosts_of(run.facts);
  if (run.has(Stage::agreement) && run.pairs_checked) {
    check("pairs", Stage::pairs, Stage::agreement);
    for (const HostPair &pair : pairs_by_hosts(run.pairs, hosts)) {
      // Where no pair failed, first_failed is only the default from pairs_by_hosts, and a and b go
      // unused.
      const NodeName a{pair.first_failed.first, host_of(pair.first_failed.first, hosts)};
      const NodeName b{pair.first_failed.second, host_of(pair.first_failed.second, hosts)};
      // slowest_us is -1 when no pair passed, which would print as a negative time, hence the max.
      // The message names one failed pair and is given the number of the others: 2 for 3 failures.
      cases.push_back(
          {run.name + ".pairs",
           pair.a == pair.b ? "host " + std::string(pair.a) + "'s own nodes"
                            : "hosts " + std::string(pair.a) + " and " + std::string(pair.b),
           std::max<std::int64_t>(pair.slowest_us, 0),
           pair.failed == 0
               ? std::string()
               : std::string(pair_failed_message({0, run.host}, a, b, run.pair_waits.exchange,
                                                 pair.failed - 1)
                                 .view())});
    }
  } else if (failed == "pairs") {
    // The run failed in this check before its results were complete, so the case is listed without
    // any host pairs.
    check("pairs", Stage::pairs, Stage::agreement);
  }
  if (run.has(Stage::agreement)) {
    check("agreement", Stage::agreement, Stage::gather);
  }
  if (run.has(Stage::gather)) {
    check("sums", Stage::gather, Stage::verdict);
  }
  if (run.has(Stage::verdict) && run.placement_checked) {
    check("placement", Stage::verdict, Stage::verdict);
    for (const HostSummary &host : hosts_summary(run.facts)) {
      // The closing parenthesis keeps host n1 from matching "(host n12)". A problem that names two
      // nodes in this form marks both of their hosts, but a host given only as the planned place
      // is not marked.
      const bool named =
          run.placement_problem.find("(host " + std::string(host.host) + ")") != std::string::npos;
      cases.push_back({run.name + ".hosts", "host " + std::string(host.host), host.slowest_us,
                       named ? run.placement_problem : std::string()});
    }
  }
  // Present for every ended run and failed for any nonzero status, so a failure shows even if its
  // own check has no case above.
  cases.push_back({run.name, "verdict", ending.now_us, ending.status == 0 ? "" : first_line});
  return cases;
}

} // namespace

std::string junit_report(const RunRecord &run, const ReportEnding &ending) {
  const std::vector<Case> cases =
      ending.status >= 0 ? cases_of(run, ending)
                         : std::vector<Case>{{run.name, "run", ending.now_us,
                                              "the run was under way when this report was written: "
                                              "it has not ended, or it ended with no word (killed, "
                                              "or crashed)"}};
  std::string body;
  int failures = 0;
  for (const Case &c : cases) {
    body += "    <testcase classname=\"" + xml_text(c.classname) + "\" name=\"" + xml_text(c.name) +
            "\" time=\"" + seconds_text(c.time_us) + "\"";
    if (c.failure.empty()) {
      body += "/>\n";
      continue;
    }
    ++failures;
    body += ">\n      <failure message=\"" + xml_text(c.failure) + "\" type=\"status " +
            std::to_string(ending.status) + "\">" + xml_text(c.failure) + "</failure>\n" +
            "    </testcase>\n";
  }
  // The time is the whole run's, not the sum of the cases, which overlap: the verdict case alone
  // spans the run.
  const std::string counts = "tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"0\" time=\"" +
                             seconds_text(ending.now_us) + "\"";
  // The signature leaves an XML comment open, and the "-->" here closes it.
  return std::string(report_signature(ReportFormat::junit)) + "2 -->\n<testsuites name=\"" +
         xml_text(run.name) + "\" " + counts + ">\n  <testsuite name=\"" + xml_text(run.name) +
         "\" " + counts + " timestamp=\"" + utc_time(run.started_unix_us, false) +
         "\" hostname=\"" + xml_text(run.host) + "\">\n    <properties>\n" +
         "      <property name=\"status\" value=\"" + std::to_string(ending.status) + "\"/>\n" +
         "      <property name=\"nodes\" value=\"" + std::to_string(run.num_nodes) + "\"/>\n" +
         "      <property name=\"mpi\" value=\"" + xml_text(run.running_with) + "\"/>\n" +
         "    </properties>\n" + body + "  </testsuite>\n</testsuites>\n";
}
