#pragma once

#include <string>

// How a node ends when something other than its own run ends it: the deadline, a signal, an
// exit() from a library, a crash. Each of those is a guard of its own (watchdog.cpp, signals.cpp);
// this is what they share, so that the first of them decides and says what happened, once.

/// Records who this process is for the lines it may say: `node` is its launcher's number until
/// it has joined MPI's world, then its rank; `hydra_fd` is hydra_socket's answer. The first call
/// must come before any other thread exists.
void ending_identity(int node, int hydra_fd);

/// This process's number for its lines.
int ending_node();

/// Records the node's outcome: from here on whatever ends the node ends it with `status`, and,
/// where that is not 0, silently, since whatever the run had to say is said. A node whose
/// outcome is 0 can still be stopped by a signal or the deadline.
void decide(int status);

/// The node's outcome, or -1 while it is undecided.
int decided_status();

/// Ends the process with `status` after saying `line` (none when empty) on standard error and,
/// under hydra, asking hydra to end the job with that status. Only the first ending of the process
/// speaks; any other waits here for it to end the process.
[[noreturn]] void end_with_status(const std::string &line, int status);

/// As end_with_status, but the process dies by `signal`, its default action restored and
/// unblocked, so that a shell, `timeout` or a launcher sees it killed by that signal (a shell
/// stops its loop on a Ctrl-C only then); hydra is told 128 + the signal's number.
[[noreturn]] void end_by_signal(const std::string &line, int signal);

/// Marks the process as ending, for a crash handler that must not wait: returns false when
/// another ending already has it.
bool claim_ending();

/// The socket that end_with_status tells hydra through, or -1.
int ending_hydra_fd();

/// Restores `signal`'s default action, unblocks it in this thread and raises it; ends the
/// process with 128 + the signal's number should it survive that. Async-signal-safe.
[[noreturn]] void die_by(int signal);
