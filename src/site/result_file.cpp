// --report=FILE: what the run found, as JSON or JUnit XML, written whole or not at all.
#include "site/result_file.hpp"

#include "guards/end_node.hpp"
#include "guards/messages.hpp"
#include "guards/say.hpp"
#include "guards/world_check.hpp"
#include "node_range.hpp"
#include "site/about.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mpi.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

// Written by the main thread, stage by stage; read by whichever thread ends the node, only up to
// the stage published (`reached`), whose facts are never written again.
struct Record {
  std::string file;
  bool xml = false;
  LaunchedWorld launched{};
  // Only rank 0 writes the file, so -1 keeps this node from writing until a rank is known.
  int rank = -1;
  int num_nodes = 0;
  // Indexed by rank, as are the sums.
  std::vector<NodeFacts> facts;
  // Tells a check that did not run from one that found no pairs: `published` can pass with_pairs
  // without report_pairs having been called.
  bool pairs_checked = false;
  std::vector<PairOutcome> pairs;
  ParsedArgument argument{ArgumentStatus::missing, 0};
  bool agreed = false;
  std::vector<std::int64_t> sums;
  bool placement_checked = false;
  std::string placement_problem;
  std::chrono::steady_clock::time_point started;
};
Record record;
// Switched on last in start_report and off by forget_report; while it is off, the report_
// functions that fill the record do nothing and write_report succeeds without a file.
std::atomic<bool> active{false};
std::atomic<int> published{0}; // how many of the fields' groups below are complete
// The groups are compared with < and >=, so their numbers must follow the order in which the run
// fills them.
constexpr int joined = 1;
constexpr int with_facts = 2;
constexpr int with_pairs = 3;
constexpr int with_agreement = 4;
constexpr int with_sums = 5;
constexpr int with_placement = 6;
std::atomic<int> reached{static_cast<int>(Stage::start_up)};

// Call it only after the group's fields are filled: a thread that reads the new number also sees
// what was written before it. The number only rises, and the separate test and store are enough
// because one thread publishes.
void publish(int group) {
  if (published < group) {
    published = group;
  }
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      // The cast matters where char is signed: a byte of 0xC3 would be negative there and be taken
      // for a control character.
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Escapes text for an attribute in double quotes, which is why an apostrophe can stay. Control
// characters, newlines and tabs among them, become spaces, since XML 1.0 forbids most of them even
// when escaped.
std::string xml_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out;
}

// MPI allows this call before it is initialised and after it is finalised, so a report can be
// built at whatever point the node ends.
std::string library_version() {
  char library[MPI_MAX_LIBRARY_VERSION_STRING] = {};
  int length = 0;
  MPI_Get_library_version(library, &length);
  const std::string_view text(library, static_cast<std::size_t>(length > 0 ? length : 0));
  // Keeps the first line only. The length of 2 is given because the set of end characters contains
  // a NUL, at which a plain literal would stop.
  return std::string(text.substr(0, text.find_first_of(std::string_view("\n\0", 2))));
}

std::vector<std::string> lines_said() {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(said_count()));
  for (int at = 0; at < said_count(); ++at) {
    lines.emplace_back(said_line(at).view());
  }
  return lines;
}

// Which check each stage's failure belongs to, and the checks in order.
constexpr std::string_view checks[] = {"one world", "pairs", "agreement",
                                       "placement", "sums",  "verdict"};

// Builds the whole object at whatever point the run ended: what was not reached is null or an
// empty list, so the keys are the same in every report.
std::string json_report(int status) {
  // Read once, so that all parts of the report agree on what is complete even if the main thread
  // publishes another group meanwhile.
  const int have = published;
  std::string out = "{\n  \"schema\": \"range_sum report 1\",\n";
  out += "  \"range_sum\": " + json_string(RANGE_SUM_VERSION) + ",\n";
  out += "  \"mpi\": {\"built_for\": " + json_string(built_for_text()) +
         ", \"running_with\": " + json_string(library_version()) + "},\n";
  out += "  \"launcher\": {\"variable\": " + json_string(record.launched.size_name) +
         ", \"processes\": " + std::to_string(record.launched.known ? record.launched.size : 0) +
         "},\n";
  out += "  \"stage\": " +
         json_string(
             std::array<std::string_view, 6>{"start-up", "pairs", "agreement", "gather", "report",
                                             "verdict"}[static_cast<std::size_t>(reached.load())]) +
         ",\n";
  // The flag is needed beside the group number, which can pass with_agreement without
  // report_agreed having been called; N is then null.
  const bool with_n = have >= with_agreement && record.agreed;
  out += "  \"N\": " + (with_n ? std::to_string(record.argument.value) : std::string("null")) +
         ",\n  \"nodes\": [";
  const bool sums = have >= with_sums;
  // Unsigned, because signed overflow is undefined while this wraps; the cast back below gives the
  // signed total, so sums of 5 and -2 give 3.
  std::uint64_t total = 0;
  for (std::size_t rank = 0; have >= with_facts && rank < record.facts.size(); ++rank) {
    const NodeFacts &facts = record.facts[rank];
    out += std::string(rank == 0 ? "\n" : ",\n") + "    {\"rank\": " + std::to_string(rank) +
           ", \"host\": " + json_string(text_of(facts.host)) +
           ", \"cpus\": " + json_string(text_of(facts.cpus)) + ", \"local_rank\": " +
           (facts.local_rank >= 0 ? std::to_string(facts.local_rank) : std::string("null")) +
           ", \"startup_seconds\": " + std::to_string(static_cast<double>(facts.startup_us) / 1e6) +
           ", \"sum\": " + (sums ? std::to_string(record.sums[rank]) : std::string("null")) + "}";
    // Needs one sum for each node in the facts.
    if (sums) {
      total += static_cast<std::uint64_t>(record.sums[rank]);
    }
  }
  out += have >= with_facts && !record.facts.empty() ? "\n  ],\n" : "],\n";
  out += "  \"pairs\": ";
  // null says that no check of the pairs ran; an empty list says that one ran and had no pairs.
  if (have < with_pairs || !record.pairs_checked) {
    out += "null,\n";
  } else {
    out += "[";
    const std::vector<std::string_view> hosts = hosts_of(record.facts);
    const auto host = [&hosts](int rank) {
      return json_string(static_cast<std::size_t>(rank) < hosts.size()
                             ? hosts[static_cast<std::size_t>(rank)]
                             : std::string_view());
    };
    for (std::size_t at = 0; at < record.pairs.size(); ++at) {
      const PairOutcome &pair = record.pairs[at];
      out += std::string(at == 0 ? "\n" : ",\n") + "    {\"nodes\": [" +
             std::to_string(pair.pair.first) + ", " + std::to_string(pair.pair.second) +
             "], \"hosts\": [" + host(pair.pair.first) + ", " + host(pair.pair.second) +
             "], \"passed\": " + (pair.passed ? "true" : "false") + ", \"round_trip_seconds\": " +
             (pair.passed ? std::to_string(static_cast<double>(pair.round_trip_us) / 1e6)
                          : std::string("null")) +
             "}";
    }
    out += record.pairs.empty() ? "],\n" : "\n  ],\n";
  }
  out += "  \"total\": " +
         (sums ? std::to_string(static_cast<std::int64_t>(total)) : std::string("null")) + ",\n";
  out += "  \"status\": " + std::to_string(status) +
         ",\n  \"passed\": " + (status == 0 ? "true" : "false") + ",\n  \"lines\": [";
  const std::vector<std::string> lines = lines_said();
  for (std::size_t at = 0; at < lines.size(); ++at) {
    out += (at == 0 ? "" : ", ") + json_string(lines[at]);
  }
  return out + "]\n}\n";
}

// Six test cases in a fixed order. The check that failed is worked out from the status, the groups
// published and the stage, and the cases after it are skipped, except the verdict, which fails
// with any status but 0.
std::string junit_report(int status) {
  const int have = published;
  const auto stage = static_cast<Stage>(reached.load());
  const std::vector<std::string> lines = lines_said();
  const std::string first_line = lines.empty() ? std::string() : lines.front();
  // The check that failed: the one of the stage where the run ended, or the verdict.
  std::string_view failed;
  // The same status stands for two failures, told apart by progress: before the agreement is
  // published it is the world check, later the sums. The order of these branches matters, as a
  // placement problem is taken before wrong sums.
  if (status == exit_wrong_result && have < with_agreement) {
    failed = "one world";
  } else if (status == exit_broken_pairs) {
    failed = "pairs";
  } else if (status == exit_bad_argument) {
    failed = "agreement";
  } else if (have >= with_placement && !record.placement_problem.empty()) {
    failed = "placement";
  } else if (status == exit_wrong_result) {
    failed = "sums";
  } else if (status != 0) {
    failed = stage == Stage::start_up    ? "one world"
             : stage == Stage::pairs     ? "pairs"
             : stage == Stage::agreement ? "agreement"
             : stage == Stage::gather    ? "sums"
                                         : "verdict";
  }
  int failures = 0;
  int skipped = 0;
  std::string cases;
  bool after_failure = false;
  for (const std::string_view check : checks) {
    cases += "    <testcase classname=\"range_sum\" name=\"" + std::string(check) + "\"";
    // A bad argument without --pairs gives: one world passed, pairs skipped, agreement failed,
    // placement and sums skipped, verdict failed. That is 2 failures and 3 skipped.
    const bool fails = check == failed || (check == "verdict" && status != 0);
    const bool skip = (after_failure && !fails) ||
                      (check == "placement" && !record.placement_checked) ||
                      (check == "pairs" && !(have >= with_pairs && record.pairs_checked));
    // Tested before the skip, so a pairs check that failed before its outcomes were published
    // counts as a failure, not as skipped.
    if (fails) {
      ++failures;
      const std::string message = check == "placement" ? record.placement_problem
                                  : !first_line.empty()
                                      ? first_line
                                      : "the run ended with status " + std::to_string(status);
      cases += "><failure message=\"" + xml_text(message) + "\" type=\"status " +
               std::to_string(status) + "\"/></testcase>\n";
      after_failure = true;
    } else if (skip) {
      ++skipped;
      cases += "><skipped/></testcase>\n";
    } else {
      cases += "/>\n";
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - record.started).count();
  // The 6 is the number of entries in `checks` and must change with it.
  const std::string counts = "tests=\"6\" failures=\"" + std::to_string(failures) +
                             "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\"";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"range_sum\" " + counts +
         ">\n  <testsuite name=\"range_sum\" " + counts + " time=\"" + std::to_string(seconds) +
         "\">\n" + cases + "  </testsuite>\n</testsuites>\n";
}

// The status whose report is already written (report_failed_verdict), -1 for none.
constinit std::atomic<int> written_for{-1};

// A report that cannot be written is said, and a good run fails for it; FILE is not there (an
// earlier run's was removed as this one joined).
int on_ending(int status) {
  // Only the same status is passed over: if the node ends with another one, the report is written
  // again to match it.
  if (status == written_for) {
    return status;
  }
  if (const int error = write_report(status)) {
    say(report_failed_message(identity(), record.file, error));
    return status_without_report(status);
  }
  return status;
}

} // namespace

// Tests the directory rather than FILE, since write_report creates a new file there and renames
// it. Returns 0 or the errno of the failed open, and leaves an existing FILE untouched.
int report_writable(const std::string &file) {
  const std::string probe = file + ".range_sum-probe." + std::to_string(getpid());
  // O_EXCL makes an existing file of this name an error, so the unlink below removes only what
  // this call created.
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return errno;
  }
  close(fd);
  unlink(probe.c_str());
  return 0;
}

void start_report(const char *file, const LaunchedWorld &launched) {
  if (file == nullptr) {
    return;
  }
  record.file = file;
  // Case matters: "r.xml" gives JUnit XML, "r.XML" gives JSON.
  record.xml = record.file.size() >= 4 && record.file.ends_with(".xml");
  record.launched = launched;
  // Until MPI has said, node 0 is the launcher's first process.
  record.rank = static_cast<int>(launched.rank);
  record.started = std::chrono::steady_clock::now();
  publish(joined);
  // After the fields, so that a thread that finds the report active also finds them filled.
  active = true;
  set_before_leaving(on_ending);
}

void report_joined(int rank, int num_nodes) {
  if (active) {
    record.rank = rank;
    record.num_nodes = num_nodes;
    // An earlier run's report must not be read for this run's where this one's is not written.
    if (rank == 0) {
      std::remove(record.file.c_str());
    }
  }
}

// Like the next four, it takes effect once and only in order: a repeated call, or one after a
// later group was published, is ignored, so a reader's copy is not changed under it.
void report_facts(const std::vector<NodeFacts> &all) {
  if (active && published < with_facts) {
    record.facts = all;
    publish(with_facts);
  }
}

void report_pairs(const std::vector<PairOutcome> &outcomes) {
  if (active && published < with_pairs) {
    record.pairs = outcomes;
    record.pairs_checked = true;
    publish(with_pairs);
  }
}

void report_agreed(const ParsedArgument &argument) {
  if (active && published < with_agreement) {
    record.argument = argument;
    record.agreed = true;
    publish(with_agreement);
  }
}

void report_sums(const std::vector<std::int64_t> &sums) {
  if (active && published < with_sums) {
    record.sums = sums;
    publish(with_sums);
  }
}

void report_placement(bool checked, const std::string &problem) {
  if (active && published < with_placement) {
    record.placement_checked = checked;
    record.placement_problem = problem;
    publish(with_placement);
  }
}

// Stored even without a report, and unlike the groups it may be set back to an earlier value.
void report_stage(Stage stage) { reached = static_cast<int>(stage); }

// Writes a failed run's report ahead of the ending; a good run's is left to on_ending. Returns the
// status to go on with, which differs from the one given if the file could not be written.
int report_failed_verdict(int status) {
  if (status == exit_ok || !active || record.rank != 0) {
    return status;
  }
  if (const int error = write_report(status)) {
    say(report_failed_message(identity(), record.file, error));
    return status_without_report(status);
  }
  // Set only after a successful write, so that after a failed one on_ending tries again.
  written_for = status;
  return status;
}

std::string report_text(int status, bool xml) {
  return xml ? junit_report(status) : json_report(status);
}

// Returns 0 or an errno value; 0 also where there is nothing to write, on another rank or without
// a report. The text goes to a temporary file first, so a reader finds FILE whole or absent.
int write_report(int status) {
  if (!active || published < joined || record.rank != 0) {
    return 0;
  }
  const std::string text = report_text(status, record.xml);
  // In FILE's own directory, because rename works only within one file system; the process ID
  // keeps two runs' temporary files apart.
  const std::string temporary = record.file + ".range_sum-" + std::to_string(getpid());
  const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    return errno;
  }
  int error = 0;
  std::size_t written = 0;
  // write may take only a part: if 4096 of 10000 bytes went out, the next call starts at byte 4096
  // with 5904 left. An interrupted call is repeated.
  while (written < text.size()) {
    const ssize_t wrote = write(out, text.data() + written, text.size() - written);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno, so a full disk is reported in its place.
      error = wrote < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(wrote);
  }
  // close comes first in the condition so that it runs even after a failed write; its own error,
  // which can be a delayed write error, counts only if there was none before.
  if (close(out) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && std::rename(temporary.c_str(), record.file.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    // The cause is already kept in `error`, so this call cannot overwrite it through errno.
    std::remove(temporary.c_str());
  }
  return error;
}

// on_ending stays registered, but from here on it returns the status it is given, since
// write_report then does nothing.
void forget_report() { active = false; }
