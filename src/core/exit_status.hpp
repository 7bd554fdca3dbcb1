#pragma once
// The statuses a node ends with, and what each means: the one table that --help prints and the
// README and the man page are checked against.

#include <cstdint>
#include <string_view>

/// Each but 0 comes with a "range_sum: " line on standard error where standard error can take
/// it. A node stopped by a signal, or crashed, dies by that signal: a shell shows 128 + its number.
enum ExitStatus : std::uint8_t {
  exit_ok = 0,
  exit_system_failed = 1, ///< its output or report failed, a thread could not be made, or MPI did
                          ///< not start
  exit_bad_argument = 2,  ///< N, an option, RANGE_SUM_TIMEOUT or FILE refused, or nodes disagree
  exit_wrong_result = 3,  ///< a partial sum or the total is wrong, or MPI split the launch
  exit_deadline = 4,      ///< the deadline passed
  exit_ended_early = 5,   ///< something called exit() before the node's run was complete
  exit_misplaced = 6,     ///< with --hosts: a node is not where the launcher put it
  exit_broken_pairs = 7,  ///< with --pairs: two nodes could not exchange a message
};

/// A status as a shell shows it, and what it means, in the words every page uses.
struct StatusMeaning {
  std::string_view status;
  std::string_view meaning;
};

inline constexpr StatusMeaning status_meanings[] = {
    {"0", "the run completed: every partial sum and the total checked, the report written"},
    {"1", "a node could not write its output or its --report, make a thread, or start MPI"},
    {"2", "N, an option, RANGE_SUM_TIMEOUT or the --report FILE was refused, or the nodes were "
          "given different ones"},
    {"3", "a wrong result, or MPI did not join every process the launcher started into one "
          "world"},
    {"4", "the deadline (--timeout, RANGE_SUM_TIMEOUT) passed"},
    {"5", "something ended a node with exit(), quick_exit() or _exit() before its run was "
          "complete"},
    {"6", "with --hosts: a node is not where the launcher put it"},
    {"7", "with --pairs: two nodes could not exchange a message within the wait"},
    {"128+n", "a node died by signal n: stopped by it, crashed with it, or SIGPIPE (141), its "
              "output's reader gone"},
};
