#pragma once
// The signals a node takes: handlers of range_sum's own from its first code on, none blocked,
// and what the node was started with ignored left ignored.

#include <cstdint>

/// After MPI's start-up (and at the program's first code): puts range_sum's handlers back where
/// a library replaced them, and what was ignored at the start ignored again, but for SIGUSR1 and
/// SIGUSR2, which stay the MPI library's where it installed a handler for them (MPICH does for
/// SIGUSR1); arms the crash handlers over MPI's. The stop signals (SIGINT, SIGTERM, SIGHUP,
/// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGPWR) wake the watch thread; SIGPIPE and
/// SIGXFSZ do nothing, so that the write that met them fails and says so. Every handler is one of
/// range_sum's own and no signal is blocked, so that a child that the node starts gets what the
/// node was started with; in a child that a library forked each does what it would without them.
void rearm_signals();

/// Has SIGTSTP do nothing, where it was not ignored at the start: with a deadline, a suspended
/// node could not end at it.
void refuse_suspension();

/// The descriptor that becomes readable when a stop signal has come (-1 where it could not be
/// made: then look from time to time), and the first stop signal that came since the last call
/// (0: none).
int stop_signal_fd();
int take_stop_signal();

/// Has the watch thread look again at once (at what the node is doing: MPI's shut-down).
void wake_watch();

/// Whether `signal` was ignored when the program was started, as it was before any library's
/// initialiser could change it.
bool ignored_at_start(int signal);

/// When the program's first code ran, on the monotonic clock, in nanoseconds.
std::int64_t first_code_ns();
