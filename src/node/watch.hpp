#pragma once
// What ends a node from outside its run: the deadline and the signals that stop a run, waited for
// by the one thread of range_sum's own, which never calls MPI.

#include <cstdint>

/// Starts the thread that waits for the deadline `seconds` from the node's start (none when 0)
/// and for the stop signals (signals.hpp), which stop the node with their line. With a deadline,
/// SIGTSTP does not suspend the node, since a suspended node could not end at its deadline. A
/// node that cannot make the thread ends with 1 and its line. Call it before MPI's start-up,
/// from the only thread.
void start_watch(std::int64_t seconds);

/// Gives up at once if the deadline has passed: a process stopped past it and then resumed (a
/// launcher resumes its stopped processes when it ends a job) must not go on with its run.
void check_deadline();

/// Microseconds until the deadline (0 or less once it has passed); without a deadline, the
/// largest value there is.
std::int64_t deadline_left_us();

/// The deadline in seconds, 0 for none.
std::int64_t deadline_seconds();

/// Microseconds since the program's first code ran (its pre-initialiser), on this host's
/// monotonic clock: the process's age, but for the few milliseconds of its loading.
std::int64_t microseconds_since_start();
