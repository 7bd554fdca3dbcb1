#pragma once
// Every line that range_sum writes on standard error, built without I/O or allocation, so that
// the exact wording can be tested without MPI and a signal handler can build its own line.

#include "guards/ending_policy.hpp"
#include "guards/line.hpp"
#include "parse_argument.hpp"

#include <cstdint>
#include <string_view>

/// The refusal of one node's argument: a missing one, or a number outside the 32-bit range.
/// Empty for an accepted argument.
Line argument_message(ArgumentStatus status);

/// The refusal of a run whose nodes read different arguments: the lowest and the highest
/// reading (an accepted N below "an N out of range" below "no argument") and a node that had each.
Line disagreement_message(int low_node, const ParsedArgument &low, int high_node,
                          const ParsedArgument &high);

/// The refusal of node 0's own RANGE_SUM_TIMEOUT `text` (null: none), quoted up to its first 40
/// bytes.
Line bad_timeout_message(const char *text);

/// The refusal, said by node 0, of another node's RANGE_SUM_TIMEOUT.
Line bad_timeout_elsewhere_message(int node);

/// A launch that MPI did not join into one world: the launcher started `launched` processes, as
/// its variable `variable` says, and MPI's world holds `world` of them.
Line world_mismatch_message(std::int64_t launched, std::string_view variable, int world);

/// A partial sum that reached node 0 differs from the sum of that node's block.
Line wrong_sum_message(int node, std::int64_t received, std::int64_t expected);

/// A node whose standard output failed (a full disk, a file-size limit, a closed descriptor).
Line write_failed_message(int node);

/// The line that node `node` says as it ends the way `say` names (ending_policy.hpp), with the
/// cause's `detail`: the deadline's seconds ("node R gave up after S s"), the signal that stopped
/// it or that it crashed with (named as SIGINT, or "signal N" where range_sum knows no name),
/// exit()'s argument (for a start-up that failed, the status the process would have had), or
/// pthread_create's error number. Empty for Say::nothing.
Line ending_line(Say say, int node, int detail);
