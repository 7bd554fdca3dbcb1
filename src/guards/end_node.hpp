#pragma once
// The one place that ends a node, whatever ends it: see ending_policy.hpp for how.

#include "guards/ending_policy.hpp"
#include "guards/line.hpp"

#include <csignal>
#include <cstdint>
#include <string_view>

/// Records who this process is for its lines: its launcher's number until it has joined MPI's
/// world, then its rank.
void set_node(int number);

/// Records hydra's socket (hydra_socket), or -1 where hydra did not start the process; whether
/// the launcher started other nodes; and whether some of them are on other hosts: a deadline
/// then comes to them a few tenths of a second apart (they start over ssh), where on one host it
/// comes within milliseconds. A deadline or a stop waits that long before the node leaves.
void set_hydra(int fd, bool others, bool nodes_elsewhere);

/// Records this process's host name for its lines; call it once, before any other thread exists.
void set_host(std::string_view host);

/// This process as its lines name it: its number and its host.
NodeName identity();

/// Records what the line of a start-up that fails adds (why it may have failed); call it once,
/// before any other thread exists.
void set_start_hint(std::string_view hint);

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

/// Has exit() and quick_exit() end the node through end_node, from wherever they are called.
/// Call it before MPI's start-up and again after it, so that it runs before MPI's own handlers.
/// (An _exit() from a library, which runs no handler, comes to end_node too: this program defines
/// it, in end_node.cpp.)
void watch_exit_calls();

/// Has every ending but a crash (which runs in a signal handler) call `hook` with its status once
/// its line is said and before the process ends: what the run's report needs. The node ends with
/// the status the hook returns (status_without_report's, where the report failed). Call it before
/// any other thread exists.
void set_before_leaving(int (*hook)(int status));

/// The handler that a crash's ending runs before the node dies (MPI's backtrace), with what the
/// crash handler was given.
struct Chained {
  void (*handler)(int, siginfo_t *, void *);
  siginfo_t *info;
  void *context;
};

/// Claims the node's end for the run's own, with `status`, before MPI's shut-down: the run is
/// complete, and a signal or the deadline that comes during the shut-down waits for this end (at
/// most ten seconds, after which it ends the node with `status` itself). Where another ending has
/// claimed the node already, waits for that one instead.
void begin_run_end(int status);

/// Ends the process for `cause` as how_node_ends decides, from any thread or signal handler.
/// The first ending to get here carries itself out; any later one waits for it, at most ten
/// seconds, and then carries out the first one's outcome itself (never 0 unless the first one's
/// was). A returned cause, which begin_run_end has claimed, leaves the process through exit(), so
/// that what runs at exit (a sanitizer's leak check) still runs; every other cause through
/// _Exit() or its signal.
/// Async-signal-safe.
[[noreturn]] void end_node(Cause cause, int detail = 0, const Chained *chained = nullptr);
