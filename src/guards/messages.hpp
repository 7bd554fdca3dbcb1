#pragma once

#include "parse_argument.hpp"

#include <cstdint>
#include <string>

// Every line that range_sum writes on standard error, built here without I/O so that the exact
// wording can be tested without starting MPI. None ends with a newline.

/// The refusal of one node's argument: a missing one, or a number outside the 32-bit range.
/// Empty for an accepted argument.
std::string argument_message(ArgumentStatus status);

/// The refusal of a run whose nodes read different arguments: the lowest and the highest
/// reading (an accepted N below "an N out of range" below "no argument") and a node that had each.
std::string disagreement_message(int low_node, const ParsedArgument &low, int high_node,
                                 const ParsedArgument &high);

/// The refusal of node 0's own RANGE_SUM_TIMEOUT `text`, quoted up to its first 40 bytes.
std::string bad_timeout_message(const char *text);

/// The refusal, said by node 0, of another node's RANGE_SUM_TIMEOUT.
std::string bad_timeout_elsewhere_message(int node);

/// A launch that MPI did not join into one world: the launcher started `launched` processes, as
/// its variable `variable` says, and MPI's world holds `world` of them.
std::string world_mismatch_message(std::int64_t launched, const char *variable, int world);

/// A partial sum that reached node 0 differs from the sum of that node's block.
std::string wrong_sum_message(int node, std::int64_t received, std::int64_t expected);

/// A node whose standard output failed (a full disk, a closed descriptor).
std::string write_failed_message(int node);

/// A node that could not make a thread it needs; `error` is pthread_create's error number.
std::string no_thread_message(int node, int error);

/// A node that gave up when RANGE_SUM_TIMEOUT's `seconds` had passed.
std::string gave_up_message(int node, std::int64_t seconds);

/// A signal's name, such as "SIGINT", for the signals that range_sum takes or catches; any
/// other as "signal N".
std::string signal_name(int signal);

/// A node ended by `signal`, named as signal_name names it.
std::string stopped_message(int node, int signal);

/// A node that crashed with `signal` (SIGSEGV, SIGABRT, ...), named as signal_name names it.
std::string crash_message(int node, int signal);

/// A node that something ended before its run was complete, by the `call` it made, such as
/// "exit(0)" or "quick_exit()".
std::string ended_early_message(int node, const std::string &call);
