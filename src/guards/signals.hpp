#pragma once

// The signals that stop a run, taken in a thread of their own rather than by handlers, so that
// no MPI library can replace or mask them and they end the node wherever its main thread is
// stuck; and the signals of a crash, which a handler must catch in the thread that crashed.

/// Takes SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and SIGUSR2, but for those that were ignored
/// when the program started (nohup, trap '', a background job), which stay ignored. Blocks them
/// here, so call it before any other thread exists: threads made later, MPI's among them,
/// inherit the block. A node stopped by one says "node R stopped by SIGx" and dies by it
/// (end_by_signal); a node past its deadline gives up instead; a node whose outcome is decided
/// and not 0 ends with that outcome, silently. Also arms the crash handlers (crash.hpp).
/// Returns 0, or the error number when its thread cannot be made.
int take_signals();

/// Called once MPI has started. Arms the crash handlers again over those that MPI installed
/// (crash.hpp). Leaves SIGUSR1 and SIGUSR2 to the MPI library where it installed a handler for
/// them (MPICH does for SIGUSR1): that handler then runs, from the signal thread.
void signals_joined();

/// Whether `signal` was ignored when the program was started (by nohup, trap '', a background
/// job), as it was before any library could change it.
bool ignored_at_start(int signal);
