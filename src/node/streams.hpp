#pragma once
// The node's standard streams: its lines on standard error, which never wait, and its report on
// standard output, each line flushed and checked as it goes.

#include "core/line.hpp"

#include <string>
#include <string_view>
#include <vector>

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before MPI or anything else
/// can take it (the program's first code calls it): MPI's start-up makes pipes, and one on
/// descriptor 1 would swallow the report. Standard output and error are opened read-only there, so
/// that writing to them fails as it would on the closed descriptor, and the node says so
/// (check_output).
void open_missing_standard_streams();

/// Writes `line` and a newline to standard error in one write that never blocks: a line that
/// standard error cannot take at once (a full pipe that nobody reads) is dropped, since a node
/// that reports a failure, or ends itself, must never hang on its own message. Empty lines are
/// not written. Every line is also kept for the report (said_lines). Async-signal-safe.
void say(const Line &line);

/// The lines this process has said, in order: the first 63, and the last one whatever came in
/// between; `left_out` is how many were not kept. Safe while another thread says more.
std::vector<std::string> said_lines(int &left_out);

/// Prints `text` and a newline on standard output, flushed at once: under a launcher standard
/// output is a fully buffered pipe, and a run's lines should show as they happen. A write that
/// fails is noticed at once: a reader that went away (EPIPE) ends the node as a lost reader (by
/// SIGPIPE, silently, as any Unix filter), unless SIGPIPE was ignored when the program started;
/// any other failure is reported at the end (check_output).
void print_line(std::string_view text);

/// Returns `status`, or 1 with a line on standard error when it is 0 but this node's standard
/// output failed (a full disk, a file-size limit, a closed descriptor), which a script that
/// checks the exit status must not take for a successful run.
int check_output(int status);
