#pragma once
// A crash: its line, then the handler that was there before ours.

/// Arms the crash handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT over whatever handler
/// each has; MPI installs its own in its start-up, so call it again after that. A crash ends the
/// node through end_node, which says "node R crashed with SIGx", tells hydra, runs the handler
/// that was there before (MPI's backtrace, a sanitizer's report) and dies by the signal.
void arm_crash_handlers();
