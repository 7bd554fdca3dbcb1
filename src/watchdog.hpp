#pragma once

#include <cstdint>

// What ends this process by itself, never through MPI, so that it works wherever the main thread
// is stuck: in MPI start-up, in a collective, in a write to a pipe that nobody reads, or on a
// host that can no longer reach the others. The deadline of RANGE_SUM_TIMEOUT; SIGINT, SIGTERM and
// SIGHUP; and an exit() that comes before the node's run is complete.

/// Starts the watchdog; call it first, before MPI start-up and before any other thread exists,
/// since the signals are blocked in every thread created after it and taken by a thread of its
/// own. `seconds` from now (none when 0) the process says "node R gave up after S s" and ends with
/// status 4, whatever it is doing. A signal ends it with 128 + the signal's number: silently
/// while the node is not yet in MPI's world (a launcher ending a job that never started), with
/// "node R stopped by SIGx" once it is. An exit() before the run's outcome is decided says "node R
/// ended before its run was complete" and ends with that exit's status, or 5 for a status of 0.
/// R is `launcher_rank` until watchdog_joined gives the node's rank.
void watchdog_start(std::int64_t seconds, std::int64_t launcher_rank);

/// Tells the watchdog that the node is in MPI's world, as node `rank`.
void watchdog_joined(int rank);

/// Gives up at once if the deadline has passed. A process that was stopped past it and then
/// resumed (Open MPI's launcher resumes stopped processes when it ends a job) would otherwise
/// race its own watchdog, and could print a report after giving up was due.
void watchdog_check();

/// Records the node's outcome: from here on a signal or an exit() ends the process with `status`,
/// silently, since whatever the run had to say is said. The deadline still gives up as above.
void watchdog_decided(int status);
