#pragma once
// The record of a run: what each step found, filled in as the run goes, from which the report,
// the --hosts lines and an ending's report are made.

#include "core/argument.hpp"
#include "core/facts.hpp"
#include "core/launcher.hpp"
#include "core/pair_plan.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

/// How far the run came: each stage's part of the record is written once, before the next stage
/// is reached, and never again.
enum class Stage : std::uint8_t { start_up, pairs, agreement, gather, report, verdict };
constexpr std::size_t stage_count = 6;

/// The report's form, by FILE's name: JUnit XML for ".xml", Prometheus's text format for ".prom",
/// JSON otherwise.
enum class ReportFormat : std::uint8_t { json, junit, metrics };

/// The record. Written by the run's own thread; read, up to the stage reached, by whichever
/// thread ends the node.
struct RunRecord {
  // Before MPI's start-up.
  std::string file; ///< --report's FILE; empty without it
  std::string name; ///< the run's name in its report
  ReportFormat format = ReportFormat::json;
  std::string built_for;    ///< "Open MPI 4.1.4"
  std::string running_with; ///< the first line of the library's version
  LaunchedWorld launched{};
  std::string host;                 ///< node 0's, where it writes the report
  std::int64_t pid = 0;             ///< node 0's process
  std::int64_t started_unix_us = 0; ///< when node 0 started, on the wall clock
  // start_up: who this node is.
  int rank = -1;
  int num_nodes = 0;
  // pairs: where every node runs (node 0's gather).
  std::vector<NodeFacts> facts;
  // agreement: what --pairs found.
  bool pairs_checked = false;
  PairWaits pair_waits{0, 0, 0};
  std::vector<PairOutcome> pairs;
  // gather: the agreed N.
  ParsedArgument argument{ArgumentStatus::missing, 0};
  // report: the partial sums as received.
  std::vector<std::int64_t> sums;
  // verdict: the placement check.
  bool placement_checked = false;
  std::string placement_problem;
  /// When each stage was reached, in microseconds since the node started (-1: not yet).
  std::array<std::int64_t, stage_count> reached_us{0, -1, -1, -1, -1, -1};
  /// The last stage reached, whose part of the record is complete up to it.
  std::atomic<int> reached{static_cast<int>(Stage::start_up)};

  /// Records that `stage` is reached at `now_us`; every part of the record before it is final.
  void reach(Stage stage, std::int64_t now_us) {
    reached_us[static_cast<std::size_t>(stage)] = now_us;
    reached.store(static_cast<int>(stage), std::memory_order_release);
  }
  /// Whether the part that is complete once `stage` is reached may be read.
  bool has(Stage stage) const {
    return reached.load(std::memory_order_acquire) >= static_cast<int>(stage);
  }
};

/// How the run ended, for its report: the status (-1: the run is under way), how long the run
/// took, and node 0's lines on standard error (the first ones, and always the last).
struct ReportEnding {
  int status;
  std::int64_t now_us;
  std::vector<std::string> lines;
  int lines_left_out;
};

/// The report's text in the record's format (json_report, junit_report or metrics_report).
std::string report_text(const RunRecord &run, const ReportEnding &ending);
std::string json_report(const RunRecord &run, const ReportEnding &ending);
std::string junit_report(const RunRecord &run, const ReportEnding &ending);
std::string metrics_report(const RunRecord &run, const ReportEnding &ending);

/// The first line that every report of range_sum's begins with, for its format: how range_sum
/// tells a FILE it may replace from one it did not write.
std::string_view report_signature(ReportFormat format);
