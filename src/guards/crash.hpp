#pragma once

/// Arms the crash handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, over whatever handler
/// each has (MPI installs its own in its start-up, so call it again after that): a crash says
/// "node R crashed with SIGx" once, in a line made ahead for the node's number of the moment,
/// tells hydra 128 + the signal, runs the handler that was there before (MPI's backtrace, a
/// sanitizer's report) and dies by the signal. A handler may not format or wait: the line is
/// written only where standard error can take it at once.
void arm_crash_handlers();
