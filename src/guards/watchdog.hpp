#pragma once

#include "guards/run_environment.hpp"

#include <cstdint>

// What ends a node by itself, never through MPI, so that it works wherever the main thread is
// stuck: in MPI start-up, in a collective, in a write to a pipe that nobody reads, or on a host
// that can no longer reach the others. The deadline of RANGE_SUM_TIMEOUT, the signals
// (signals.hpp), and an exit() or quick_exit() that comes before the node's run is complete.

/// Starts the watchdog; call it first, before MPI start-up and before any other thread exists.
/// `seconds` from now (none when 0) the node says "node R gave up after S s" and ends with
/// status 4, whatever it is doing, unless its outcome is decided and not 0 (then it ends with
/// that, silently). An exit(n) or quick_exit(n) before the outcome is decided says "node R ended
/// before its run was complete: something called exit(n)" and ends with 5; one after it ends
/// with the outcome. R is `launched.rank` until watchdog_joined gives the node's rank; under
/// hydra every such ending also tells hydra its status (hydra_abort). A node whose threads
/// cannot be made says so and ends with 1.
void watchdog_start(std::int64_t seconds, const LaunchedWorld &launched);

/// Tells the watchdog that the node is in MPI's world, as node `rank`.
void watchdog_joined(int rank);

/// Gives up at once if the deadline has passed. A process that was stopped past it and then
/// resumed (Open MPI's launcher resumes stopped processes when it ends a job) would otherwise
/// race its own watchdog, and could print a report after giving up was due.
void watchdog_check();
