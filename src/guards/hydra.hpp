#pragma once

#include "guards/run_environment.hpp"

// MPICH's launcher, hydra, speaks PMI-1 with each process over the socket it passes in PMI_FD:
// one line of "cmd=..." words per request. An MPICH build's library holds that conversation, so
// it may only be written to, between its requests; a build of another MPI never uses it.

/// Returns the socket that hydra gave this process, or -1 when hydra did not start it: the
/// launch must have been told by hydra's own variables (PMI_SIZE, PMI_RANK), PMI_FD must name a
/// socket, and PMI_JOBID must be unset (srun --mpi=pmi2 sets it, and speaks PMI-2 there).
int hydra_socket(const LaunchedWorld &launched);

/// Asks hydra for the index of this process's group on an MPMD line; -1 when `fd` is -1 or
/// hydra does not answer within a few seconds. Only for a build whose MPI library does not use
/// the socket itself: it reads hydra's answers.
long hydra_group(int fd);

/// Takes leave of hydra after hydra_group, so that this process's end does not count as a crash.
void hydra_leave(int fd);

/// Asks hydra to end the whole job with `status` as mpiexec's own exit status, as MPI_Abort
/// does; nothing when `fd` is -1. hydra exits at once with exactly that status, so no other
/// node's ending can change it: hydra's own accounting ORs the nodes' statuses, and when
/// several end at once it can lose them all and report 0 (pmodels/mpich#7057). Waits first, at
/// most two seconds, until what this process wrote to standard output and error has left the
/// pipes to hydra, since hydra ends the job as soon as it reads the request. Async-signal-safe.
void hydra_abort(int fd, int status);
