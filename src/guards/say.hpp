#pragma once
// A line on standard error that never waits.

#include "guards/line.hpp"

/// Writes `line` and a newline to standard error in one write that never blocks: a line that
/// standard error cannot take at once (a full pipe that nobody reads) is dropped, since a node
/// that reports a failure, or ends itself, must never hang on its own message. Empty lines are
/// not written. Async-signal-safe.
void say(const Line &line);

/// The lines this process has said, the first `said_lines_kept` of them, in order: what a report
/// of the run quotes. Safe to call while another thread says more.
constexpr int said_lines_kept = 16;
int said_count();
const Line &said_line(int index);
