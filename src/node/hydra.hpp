#pragma once
// The few PMI-1 words that range_sum says to hydra, MPICH's launcher, itself.
//
// hydra speaks PMI-1 with each process over the socket it passes in PMI_FD, one line of "cmd=..."
// words per request. range_sum says three things there. An ending asks hydra to end the job with
// the node's status (cmd=abort), because hydra's own accounting loses statuses when several
// nodes end at once: it can report 0 for a failed run (pmodels/mpich#7057, fixed by #7058 in
// July 2024, after the MPICH of Debian 12, 4.0.2, and of Debian 13, 4.2.1). And a build of
// another MPI, which never speaks PMI itself, asks for its group on an MPMD line (cmd=get_appnum)
// and takes leave (cmd=finalize), so that one copy of a split launch speaks for all. An MPICH
// build's library holds the conversation, so that socket may only be written to between its
// requests, as an ending does.

#include "core/launcher.hpp"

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
