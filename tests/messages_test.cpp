#include "guards/messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string_view>

namespace {

struct MessageCase {
  Line built;
  const char *expected;
};

// Written out by hand, as users and scripts see the lines: a change to any of them shows here.
TEST(Messages, ExactTexts) {
  const MessageCase cases[] = {
      {argument_message(ArgumentStatus::missing),
       "range_sum: missing argument N; usage: range_sum N, where N is an integer from "
       "-2147483648 to 2147483647"},
      {argument_message(ArgumentStatus::out_of_range),
       "range_sum: N is out of range; N must be an integer from -2147483648 to 2147483647"},
      {argument_message(ArgumentStatus::ok), ""},
      {disagreement_message(0, {ArgumentStatus::ok, 10}, 2, {ArgumentStatus::ok, 20}),
       "range_sum: the nodes were given different arguments: node 0 has N = 10, node 2 has N = "
       "20; every node must be started with the same N"},
      {disagreement_message(3, {ArgumentStatus::ok, -2147483647 - 1}, 1,
                            {ArgumentStatus::out_of_range, 0}),
       "range_sum: the nodes were given different arguments: node 3 has N = -2147483648, node 1 "
       "has an N out of range; every node must be started with the same N"},
      {disagreement_message(1, {ArgumentStatus::out_of_range, 0}, 0, {ArgumentStatus::missing, 0}),
       "range_sum: the nodes were given different arguments: node 1 has an N out of range, node "
       "0 has no argument; every node must be started with the same N"},
      {bad_timeout_message("5s"), "range_sum: RANGE_SUM_TIMEOUT must be a whole number of seconds "
                                  "from 0 to 2147483647 (0 for no deadline), not '5s'"},
      // A long value is cut, so that the line stays a line.
      {bad_timeout_message("1234567890123456789012345678901234567890123"),
       "range_sum: RANGE_SUM_TIMEOUT must be a whole number of seconds from 0 to 2147483647 (0 "
       "for no deadline), not '1234567890123456789012345678901234567890'"},
      {bad_timeout_elsewhere_message(3),
       "range_sum: RANGE_SUM_TIMEOUT on node 3 is not a whole number of seconds from 0 to "
       "2147483647 (0 for no deadline)"},
      {world_mismatch_message(3, "PMI_SIZE", 1),
       "range_sum: the launcher started 3 processes (PMI_SIZE=3), but MPI joined only 1 of them "
       "into this world: the program was built for another MPI than the launcher's, or srun ran "
       "it without the --mpi= that its MPI needs (pmix for Open MPI, pmi2 for MPICH)"},
      {wrong_sum_message(1, 27, 26), "range_sum: node 1 sent 27, expected 26"},
      {wrong_sum_message(0, -9223372036854775807 - 1, 2305843008139952128),
       "range_sum: node 0 sent -9223372036854775808, expected 2305843008139952128"},
      {write_failed_message(0), "range_sum: node 0 could not write its output"},
      {ending_line(Say::nothing, 3, 0), ""},
      {ending_line(Say::gave_up, 2, 5), "range_sum: node 2 gave up after 5 s"},
      {ending_line(Say::gave_up, 7, 2147483647), "range_sum: node 7 gave up after 2147483647 s"},
      {ending_line(Say::stopped, 1, SIGINT), "range_sum: node 1 stopped by SIGINT"},
      {ending_line(Say::stopped, 0, SIGTERM), "range_sum: node 0 stopped by SIGTERM"},
      {ending_line(Say::stopped, 12, SIGHUP), "range_sum: node 12 stopped by SIGHUP"},
      {ending_line(Say::stopped, 0, SIGQUIT), "range_sum: node 0 stopped by SIGQUIT"},
      {ending_line(Say::stopped, 2, SIGUSR1), "range_sum: node 2 stopped by SIGUSR1"},
      {ending_line(Say::stopped, 5, SIGUSR2), "range_sum: node 5 stopped by SIGUSR2"},
      {ending_line(Say::stopped, 3, SIGALRM), "range_sum: node 3 stopped by SIGALRM"},
      {ending_line(Say::stopped, 0, SIGXCPU), "range_sum: node 0 stopped by SIGXCPU"},
      {ending_line(Say::stopped, 4, SIGPWR), "range_sum: node 4 stopped by SIGPWR"},
      // Signals that range_sum never takes are still named, by number.
      {ending_line(Say::stopped, 2, SIGWINCH), "range_sum: node 2 stopped by signal 28"},
      {ending_line(Say::crashed, 0, SIGSEGV), "range_sum: node 0 crashed with SIGSEGV"},
      {ending_line(Say::crashed, 4, SIGABRT), "range_sum: node 4 crashed with SIGABRT"},
      {ending_line(Say::crashed, 1, SIGBUS), "range_sum: node 1 crashed with SIGBUS"},
      {ending_line(Say::ended_by_exit, 3, 0),
       "range_sum: node 3 ended before its run was complete: something called exit(0)"},
      {ending_line(Say::ended_by_exit, 1, -2147483647 - 1),
       "range_sum: node 1 ended before its run was "
       "complete: something called exit(-2147483648)"},
      {ending_line(Say::ended_by_quick_exit, 0, 0),
       "range_sum: node 0 ended before its run was complete: something called quick_exit()"},
      {ending_line(Say::no_thread, 1, EAGAIN),
       "range_sum: node 1 could not make a thread it needs: Resource temporarily unavailable"},
      {ending_line(Say::start_failed, 2, 15),
       "range_sum: node 2 could not start MPI: the MPI library "
       "ended it with status 15 in its start-up"},
  };
  for (const MessageCase &c : cases) {
    EXPECT_EQ(c.built.view(), c.expected);
  }
}

} // namespace
