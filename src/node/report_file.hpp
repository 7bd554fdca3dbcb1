#pragma once
// --report=FILE on disk: which FILE range_sum may write, and the report written whole or not at
// all, first as the run starts and then as it ends.

#include "core/record.hpp"

#include <string>

/// Whether node 0 may write its report to `file`: 0 when the file is not there, or is an empty
/// regular file or a report of range_sum's (one that begins with a report's signature), and its
/// folder takes a new file; otherwise an error number, or a ReportRefusal (a symbolic link,
/// something other than a regular file, a file that range_sum did not write). Touches nothing.
int check_report_file(const std::string &file);

/// Starts the report of `run`, whose file, format and name are set, at the process that will
/// write it: writes at once a report that says the run is under way, so that an earlier run's
/// report can never be taken for this one's, whatever ends this run; and has every ending it
/// lives to see (but a crash, an _exit() or a quick_exit()) write the final one. Returns 0, or
/// the error number of a report that could not be written. `run` must outlive the process.
int start_report(RunRecord &run);

/// Drops the report: this process will write none (a copy of a split launch that does not speak).
void forget_report();

/// Writes the report for the run's status `status` (the run's end, before MPI's shut-down after
/// which the launcher may end node 0 at once), once for each status. Returns `status`, or, where
/// the report could not be written, the status a run without its report ends with, having said
/// why on standard error. Nothing at a process that writes no report.
int write_report(int status);
