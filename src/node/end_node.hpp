#pragma once
// The one place that ends a node, whatever ends it: see core/ending_policy.hpp for how.

#include "core/ending_policy.hpp"
#include "core/line.hpp"

#include <csignal>
#include <string_view>

/// Records this process as the node: a child that a library forks later is not. The program's
/// first code calls it.
void mark_node_process();

/// Records the host's name for the node's lines; call it once, before any other thread exists.
void start_node(std::string_view host);

/// Whether this process is the node, not a child that a library forked.
bool in_node_process();

/// Records who this process is for its lines: its launcher's number until it has joined MPI's
/// world, then its rank.
void set_node(int number);

/// This process as its lines name it: its number and its host.
NodeName identity();

/// Records hydra's socket (hydra_socket), or -1 where hydra did not start the process; whether
/// the launcher started other nodes; and whether some of them are on other hosts: a deadline or a
/// stop reaches them a few tenths of a second apart there (they start over ssh), and within
/// milliseconds on one host; such an ending waits that long before the node leaves, so that every
/// node's line gets out before the launcher ends the job.
void set_launch(int hydra_fd, bool others, bool nodes_elsewhere);

/// Records what a start-up that fails is likely to come from, for its line; call it before any
/// other thread exists.
void set_start_hint(std::string_view text);

/// Records what the node is waiting for, as its line says if it gives up at the deadline now
/// (", waiting in the gather: node 4 (host c) has not sent its sum"); empty: nothing said. Safe
/// while the deadline's thread reads it: the text is kept twice, and the copy being written is
/// never the one read.
void set_waiting(std::string_view what);

/// Records a failed outcome (a `status` other than 0; 0 records nothing, since a run is not good
/// until it has ended): whatever ends the node from here on ends it with `status`.
void decide(int status);

/// Marks MPI's start-up as under way (or over): an exit() within it is a start-up that failed.
void set_starting_mpi(bool under_way);

/// Marks the node as awaiting node 0's verdict after its report: a stop signal that comes from
/// now on waits a moment for the run's own end, which may be on its way (a Ctrl-C as the run
/// ends must not make hydra, which has taken it too, lose the nodes' statuses), and stops the
/// node if the end does not come; the deadline does not wait.
void set_run_ending();

/// Marks the run complete with `status` and MPI's shut-down under way: a stop signal that comes
/// now waits a moment for the run's own end, and then ends the node with `status`, silently (a
/// Ctrl-C a moment late changes nothing, and past its PMI shut-down hydra could not be told
/// another status); the deadline does not wait. A failed run's shut-down takes ten seconds at most:
/// the path that failed it may be one that MPI's shut-down takes.
void set_shutting_down(int status);

/// Finds the _exit() that end_node.cpp's own passes on to (the C library's, or a sanitizer's before
/// it); call it once, before any other thread exists.
void find_next_exit();

/// Has exit() and quick_exit() end the node through end_node, from wherever they are called in
/// the node's process. Call it before MPI's start-up and again after it, so that it runs before
/// MPI's own handlers. (An _exit() from a library comes here too: end_node.cpp defines it.)
void watch_exit_calls();

/// Has every ending but a crash, an _exit() and a quick_exit() (which may come from a signal
/// handler, where nothing may allocate) call `hook` with its status once its line is said: what
/// the run's report needs. The node ends with the status the hook returns.
void set_before_leaving(int (*hook)(int status));

/// The handler that a crash's ending runs before the node dies (MPI's backtrace), with what the
/// crash handler was given.
struct Chained {
  void (*handler)(int, siginfo_t *, void *);
  siginfo_t *info;
  void *context;
};

/// Ends the process for `cause` as how_node_ends decides, from any thread. The first ending to
/// get here carries itself out; a later one (but a crash, which never waits) waits for it, at
/// most ten seconds, and then carries out the first one's outcome itself (never 0 unless the
/// first one's was). The run's own end (returned) leaves through exit(), so that what runs at
/// exit (a sanitizer's leak check) still runs; every other cause through _Exit() or its signal.
/// A crash's ending is async-signal-safe.
[[noreturn]] void end_node(Cause cause, int detail = 0, const Chained *chained = nullptr);
