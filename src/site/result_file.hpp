#pragma once
// --report=FILE: what the run found, written by node 0 for every ending it lives to see, as JSON
// (doc/report.schema.json) or as JUnit XML when FILE ends in ".xml".

#include "guards/ending_policy.hpp"
#include "guards/run_environment.hpp"
#include "parse_argument.hpp"
#include "site/facts.hpp"
#include "site/pair_plan.hpp"

#include <cstdint>
#include <string>
#include <vector>

/// How far the run came: each stage's facts are recorded once, before the next stage.
enum class Stage : std::uint8_t { start_up, pairs, agreement, gather, report, verdict };

/// Whether `file` can be written: a file of its folder made and removed, as the report's own
/// will be. Returns 0, or the error number.
int report_writable(const std::string &file);

/// Starts the record of a run whose node 0 writes its report to `file` (null: none, and every
/// other call does nothing), launched as `launched` says; call it before any thread exists.
/// From here on every ending that node 0 lives to see (end_node's, but for a crash) writes it.
void start_report(const char *file, const LaunchedWorld &launched);

/// Records that this process is node `rank` of `num_nodes`; only node 0 writes the report, and
/// removes an earlier run's FILE here, so that no report is found where this run's is not
/// written.
void report_joined(int rank, int num_nodes);

/// Drops the report (a FILE that was refused as one that cannot be written).
void forget_report();

/// Records every node's facts (node 0's gather).
void report_facts(const std::vector<NodeFacts> &all);

/// Records what --pairs found, every pair's outcome (node 0's check); without --pairs, nothing
/// is recorded and the report says the check did not run.
void report_pairs(const std::vector<PairOutcome> &outcomes);

/// Records the agreed reading (the argument), once the nodes have agreed.
void report_agreed(const ParsedArgument &argument);

/// Records the partial sums as node 0 received them.
void report_sums(const std::vector<std::int64_t> &sums);

/// Records the placement check: whether --hosts asked for it, and what is wrong, if anything.
void report_placement(bool checked, const std::string &problem);

/// Records that the run has reached `stage`.
void report_stage(Stage stage);

/// The report's text for an ending with `status` (JSON or JUnit XML, as `xml` says), from what
/// is recorded; for the tests of its form.
std::string report_text(int status, bool xml);

/// At node 0, before it tells the other nodes a failed verdict or shuts MPI down after a failure
/// (`status` not 0): writes the report now, since they end as soon as they can, and a launcher
/// may then end node 0 at once (Open MPI 5's does). A decided failure is the run's status whatever
/// comes after, so node 0's own ending with it writes nothing more. Returns `status` (a report that
/// could not be written is said, and changes no failed status); elsewhere, and for 0, only returns
/// it.
int report_failed_verdict(int status);

/// Writes the report for an ending with `status`, whole or not at all (a temporary file renamed
/// into place); returns 0, or the error number of a report that could not be written. Every
/// ending that node 0 lives to see writes it, and says so where it could not.
int write_report(int status);
