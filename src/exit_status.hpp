#pragma once

#include <cstdint>

/// The statuses a node ends with; each but 0 comes with a "range_sum: " line on standard error.
/// A node stopped by a signal ends with 128 + the signal's number, as a shell reports it.
enum ExitStatus : std::uint8_t {
  exit_ok = 0,
  exit_write_failed = 1, ///< the node could not write its own standard output
  exit_bad_argument = 2, ///< N or RANGE_SUM_TIMEOUT refused, or the nodes disagree on N
  exit_wrong_result = 3, ///< a partial sum is not its block's, or MPI split the launch
  exit_deadline = 4,     ///< RANGE_SUM_TIMEOUT passed
  exit_ended_early = 5,  ///< something called exit() before the node's run was complete
};
