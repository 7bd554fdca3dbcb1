#pragma once
// The statuses a node ends with.

#include <cstdint>

/// Each but 0 comes with a "range_sum: " line on standard error where standard error can take
/// it. A node stopped by a signal, or crashed, dies by that signal: a shell shows 128 + its number.
enum ExitStatus : std::uint8_t {
  exit_ok = 0,
  exit_system_failed = 1, ///< its output failed, a thread could not be made, or MPI did not start
  exit_bad_argument = 2,  ///< N or RANGE_SUM_TIMEOUT refused, or the nodes disagree on N
  exit_wrong_result = 3,  ///< a partial sum is not its block's, or MPI split the launch
  exit_deadline = 4,      ///< RANGE_SUM_TIMEOUT passed
  exit_ended_early = 5,   ///< something called exit() before the node's run was complete
  exit_misplaced = 6,     ///< with --hosts: a node is not where the launcher put it
  exit_broken_pairs = 7,  ///< with --pairs: two nodes could not exchange a message
};
