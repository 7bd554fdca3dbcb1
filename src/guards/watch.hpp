#pragma once
// What ends a node from outside its run: the deadline and the signals that stop a run, waited for
// together by the one thread of range_sum's own, which never calls MPI.

#include "guards/run_environment.hpp"

#include <cstdint>

/// Starts the guards; call it first, before MPI's start-up and before any other thread exists.
/// Records the node's identity for its lines (its launcher's number for now), has exit() and
/// quick_exit() end it as an early end, arms the crash handlers, and starts the thread that
/// waits for the deadline `seconds` from now (none when 0) and for SIGINT, SIGTERM, SIGHUP,
/// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU and SIGPWR, but for those that were ignored when
/// the program was started (nohup, trap '', a background job), which stay ignored. With a
/// deadline, SIGTSTP is taken too and does not suspend the node, since a suspended node cannot
/// end at its deadline. A node that cannot make the thread says so and ends with 1.
void start_guards(std::int64_t seconds, const LaunchedWorld &launched);

/// Tells the guards that MPI has started and the node is `rank` in its world: arms the crash
/// handlers and exit hooks again over MPI's, sets the ignored signals ignored again, and leaves
/// SIGUSR1 and SIGUSR2 to the MPI library where it installed a handler for them (MPICH does for
/// SIGUSR1): the thread then runs that handler for them.
void guards_joined(int rank);

/// Gives up at once if the deadline has passed: a process stopped past it and then resumed (a
/// launcher resumes its stopped processes when it ends a job) must not go on with its report.
void check_deadline();

/// Microseconds since the program's first code ran (its pre-initialiser), on this host's
/// monotonic clock: the process's age, but for the few milliseconds of its loading.
std::int64_t microseconds_since_start();

/// Whether `signal` was ignored when the program was started, as it was before any library's
/// initialiser could change it.
bool ignored_at_start(int signal);
