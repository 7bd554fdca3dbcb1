#pragma once
// What an ending reads of the node: set as the run goes, read from any thread or signal handler.

#include <string_view>

/// The failed outcome decided so far (undecided while there is none).
int decided_outcome();

/// What the node waits for now, as set_waiting last gave it.
std::string_view waiting_for();

/// What a start-up that fails is likely to come from, as set_start_hint gave it.
std::string_view start_hint();

/// hydra's socket, or -1; and how long a deadline or a stop waits before the node leaves (0:
/// not at all), as set_launch gave them.
int hydra_fd();
long grace_ms();

/// Whether MPI's start-up is under way (set_starting_mpi).
bool starting_mpi();

/// The run's status once it is complete and MPI's shut-down is under way (set_shutting_down);
/// -1 before.
int status_in_shut_down();

/// Whether the node awaits node 0's verdict, or is past it (set_run_ending, set_shutting_down).
bool run_ending();
