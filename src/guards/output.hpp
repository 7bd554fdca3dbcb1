#pragma once
// The node's own standard descriptors: closed ones, a failed or vanished standard output.

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before MPI or anything else
/// can take it: MPI's start-up makes pipes, and one on descriptor 1 would swallow the report.
/// Standard output and error are opened read-only there, so that writing to them fails as it
/// would on the closed descriptor, and the node says so (check_output).
void open_missing_standard_streams();

/// Called when writing standard output failed with errno `error`. A reader that went away
/// (EPIPE) ends the node as a lost reader (by SIGPIPE, silently, as any Unix filter), unless
/// SIGPIPE was ignored when the program started: then, as any other failure, it is reported at
/// the end (check_output).
void output_failed(int error);

/// Returns `status`, or 1 with a line on standard error when it is 0 but this node's standard
/// output failed (a full disk, a file-size limit, a closed descriptor), which a script that
/// checks the exit status must not take for a successful run.
int check_output(int status);
