/*
 * Checks the exact wording of the lines range_sum has for its users by calling the message
 * builders directly. Each table row calls one builder with made-up nodes, counts, error numbers or
 * signals, and keeps the Line it returns beside the text written out by hand. Once the whole table
 * is built, a single loop compares the two. The test itself raises no signal, opens no file and
 * starts no node: a signal number or an errno value is just an argument here. The four nodes the
 * rows share are constants, so no row can change them for the next.
 */
#include "core/messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string_view>

namespace {

// One row: a line as its builder made it, and the text it must equal. The rows fill the members by
// position, so the builder's call has to come first in each pair of braces. A row carries no
// label; when one fails, the two texts that gtest prints are what lead back to it.
struct MessageCase {
  // Made while the table is being initialised, so every Line is alive before the first one is
  // compared. That makes the table stricter than building and checking one at a time: if Lines
  // shared one buffer, earlier rows would show the text of a later one. It also means that a
  // builder which crashes ends the test before any text is compared.
  Line built;
  // Adjacent literals are joined with nothing between them, so a blank at the end of a piece is
  // part of the message and the break between pieces is not. No text ends in a line feed, so a
  // builder that added one would fail here. An empty text says that there is nothing to report, as
  // for ArgumentStatus::ok, Problem::none and Say::nothing.
  const char *expected;
};

// The speaker in most rows: the first node given to a builder opens the line, and a second one is
// the node the line is about. Giving zero for both matters in problem_message, where a node that
// reports its own bad value quotes it ("not '-1'"), while the same problem on node two is worded
// "--timeout on node 2 (host c) is not a whole number" and quotes nothing.
const NodeName zero{0, "a"};
// Often the node a line is about. In blocks_message it brings 4..8 where 5 comes next, so 4 would
// be added twice. The row with node two has the other mistake: 9..12 starts where it should, but
// runs past the bound 10. With rank -1 no node is named, and the line gives the end of the blocks
// instead, one before the next number wanted: 9 - 1 = 8.
const NodeName one{1, "b1"};
// Shares its host name with the {1, "c"} of one pair_failed_message row, which is what turns
// "pairs of nodes of hosts c and d" into "pairs of host c's own nodes". The last argument there
// counts the pairs besides the one named, so 0 drops that clause and 1 takes the singular.
const NodeName two{2, "c"};
// An empty host leaves out the whole "(host ...)" part, so this node reads as "node 3" alone, both
// as the subject of a line and as its speaker.
const NodeName unknown_host{3, ""};

// Written out by hand, as users and scripts see the lines: a change to any of them shows here.
TEST(Messages, ExactTexts) {
  // Some arguments need decoding. Key (6 << 6) | 1 is 385: 385 >> 6 is 6, less one gives
  // --timeout=5, and the low bit gives --hosts. Key (1 << 6) | 7 is 71 and shows --timeout=0,
  // which differs from key 0, no options. The 3 in not_heard_message includes the node named,
  // hence "2 more nodes". The number given to ending_line is seconds, a signal, an exit status or
  // an errno value, depending on Say; its optional last text is appended as it stands, so it
  // brings its own comma or semicolon. A 43-digit timeout is cut to 40 digits.
  const MessageCase cases[] = {
      {argument_message(zero, ArgumentStatus::missing),
       "range_sum: node 0 (host a): missing argument N; usage: range_sum [OPTION]... N, where N "
       "is an integer from -2147483648 to 2147483647"},
      {argument_message(zero, ArgumentStatus::out_of_range),
       "range_sum: node 0 (host a): N is out of range; N must be an integer from -2147483648 to "
       "2147483647"},
      {argument_message(zero, ArgumentStatus::ok), ""},
      {disagreement_message(zero, zero, {ArgumentStatus::ok, 10}, two, {ArgumentStatus::ok, 20}),
       "range_sum: node 0 (host a): the nodes were given different arguments: node 0 (host a) "
       "has N = 10, node 2 (host c) has N = 20; every node must be started with the same N"},
      {disagreement_message(zero, unknown_host, {ArgumentStatus::ok, -2147483647 - 1}, one,
                            {ArgumentStatus::out_of_range, 0}),
       "range_sum: node 0 (host a): the nodes were given different arguments: node 3 has N = "
       "-2147483648, node 1 (host b1) has an N out of range; every node must be started with "
       "the same N"},
      {disagreement_message(zero, one, {ArgumentStatus::out_of_range, 0}, zero,
                            {ArgumentStatus::missing, 0}),
       "range_sum: node 0 (host a): the nodes were given different arguments: node 1 (host b1) "
       "has an N out of range, node 0 (host a) has no argument; every node must be started with "
       "the same N"},
      // options_key: the timeout plus one, shifted by six; --help 32, --version 16, --pairs 4,
      // --report 2, --hosts 1.
      {options_disagreement_message(zero, zero, 0, two, (6 << 6) | 1),
       "range_sum: node 0 (host a): the nodes were given different options: node 0 (host a) "
       "has no options, node 2 (host c) has --timeout=5 --hosts; every node must be started "
       "with the same options"},
      {options_disagreement_message(zero, one, 2, zero, (1 << 6) | 7),
       "range_sum: node 0 (host a): the nodes were given different options: node 1 (host b1) "
       "has --report, node 0 (host a) has --timeout=0 --report --hosts --pairs; every node must "
       "be started with the same options"},
      {options_disagreement_message(zero, zero, 0, one, 32),
       "range_sum: node 0 (host a): the nodes were given different options: node 0 (host a) "
       "has no options, node 1 (host b1) has --help; every node must be started with the same "
       "options"},
      {options_disagreement_message(zero, zero, 1, one, 16 | 1),
       "range_sum: node 0 (host a): the nodes were given different options: node 0 (host a) "
       "has --hosts, node 1 (host b1) has --hosts --version; every node must be started with "
       "the same options"},
      {pair_failed_message(zero, two, {5, "d"}, 5, 0),
       "range_sum: node 0 (host a): nodes 2 (host c) and 5 (host d) could not exchange a message "
       "within 5 s"},
      {pair_failed_message(zero, two, {5, "d"}, 10, 1),
       "range_sum: node 0 (host a): nodes 2 (host c) and 5 (host d) could not exchange a message "
       "within 10 s, nor could 1 more pair of nodes of hosts c and d"},
      {pair_failed_message(zero, {1, "c"}, two, 5, 3),
       "range_sum: node 0 (host a): nodes 1 (host c) and 2 (host c) could not exchange a message "
       "within 5 s, nor could 3 more pairs of host c's own nodes"},
      {host_cut_off_message(zero, "d", 6, 1, 2, 5),
       "range_sum: node 0 (host a): host d, where node 6 runs, could not exchange a message with "
       "any of the other 2 hosts within 5 s"},
      {not_heard_message(zero, 4, 1, 5),
       "range_sum: node 0 (host a): node 4 did not tell node 0 where it runs within 5 s, so no "
       "pair with it was tested"},
      {not_heard_message(zero, 4, 3, 5),
       "range_sum: node 0 (host a): node 4 and 2 more nodes did not tell node 0 where they run "
       "within 5 s, so no pair with them was tested"},
      {report_failed_message(zero, "r.json", EFBIG),
       "range_sum: node 0 (host a) could not write the report r.json: File too large"},
      {problem_message(zero, zero, Problem::bad_environment_timeout, "5s", 0),
       "range_sum: node 0 (host a): RANGE_SUM_TIMEOUT must be a whole number of seconds from 0 "
       "to 2147483647 (0 for no deadline), not '5s'"},
      // A long value is cut, so that the line stays a line.
      {problem_message(zero, zero, Problem::bad_environment_timeout,
                       "1234567890123456789012345678901234567890123", 0),
       "range_sum: node 0 (host a): RANGE_SUM_TIMEOUT must be a whole number of seconds from 0 "
       "to 2147483647 (0 for no deadline), not '1234567890123456789012345678901234567890'"},
      {problem_message(zero, unknown_host, Problem::bad_environment_timeout, "", 0),
       "range_sum: node 0 (host a): RANGE_SUM_TIMEOUT on node 3 is not a whole number of seconds "
       "from 0 to 2147483647 (0 for no deadline)"},
      {problem_message(zero, zero, Problem::bad_timeout, "-1", 0),
       "range_sum: node 0 (host a): --timeout must be a whole number of seconds from 0 to "
       "2147483647 (0 for no deadline), not '-1'"},
      {problem_message(zero, two, Problem::bad_timeout, "", 0),
       "range_sum: node 0 (host a): --timeout on node 2 (host c) is not a whole number of "
       "seconds from 0 to 2147483647 (0 for no deadline)"},
      {problem_message(zero, zero, Problem::unknown_option, "--word", 0),
       "range_sum: node 0 (host a): '--word' is not an option; see range_sum --help"},
      {problem_message(zero, two, Problem::unknown_option, "", 0),
       "range_sum: node 0 (host a): node 2 (host c) was given an option that is refused; see "
       "range_sum --help"},
      {problem_message(zero, zero, Problem::needs_value, "--report", 0),
       "range_sum: node 0 (host a): '--report' needs a value; see range_sum --help"},
      {problem_message(zero, zero, Problem::takes_none, "--hosts", 0),
       "range_sum: node 0 (host a): '--hosts' takes no value; see range_sum --help"},
      {problem_message(zero, zero, Problem::report_refused, "/nowhere/r.json", ENOENT),
       "range_sum: node 0 (host a): cannot write the report /nowhere/r.json: No such file or "
       "directory"},
      {problem_message(zero, zero, Problem::report_refused, "thesis.txt", not_a_report),
       "range_sum: node 0 (host a): will not write the report over thesis.txt: it is not empty "
       "and not a report of range_sum's"},
      {problem_message(zero, zero, Problem::report_refused, "/dev/null", not_a_regular_file),
       "range_sum: node 0 (host a): will not write the report to /dev/null: it is not a regular "
       "file"},
      {problem_message(zero, zero, Problem::report_refused, "r.json", a_symbolic_link),
       "range_sum: node 0 (host a): will not write the report through r.json: it is a symbolic "
       "link"},
      {problem_message(zero, zero, Problem::needs_value, "--name", 0),
       "range_sum: node 0 (host a): '--name' needs a value; see range_sum --help"},
      {problem_message(zero, zero, Problem::none, "", 0), ""},
      {world_mismatch_message(two, 3, "PMI_SIZE", 1, "Open MPI 4.1.4"),
       "range_sum: node 2 (host c): the launcher started 3 processes (PMI_SIZE=3), but MPI "
       "joined only 1 of them into this world: this range_sum was built for Open MPI 4.1.4 and "
       "was started by MPICH's mpiexec (or srun --mpi=pmi2); start it with its own MPI's "
       "mpiexec, or srun with the --mpi= that its MPI needs (pmix for Open MPI, pmi2 for MPICH)"},
      {world_mismatch_message(zero, 2, "OMPI_COMM_WORLD_SIZE", 1, "MPICH 4.0.2"),
       "range_sum: node 0 (host a): the launcher started 2 processes (OMPI_COMM_WORLD_SIZE=2), "
       "but MPI joined only 1 of them into this world: this range_sum was built for MPICH 4.0.2 "
       "and was started by Open MPI's mpiexec; start it with its own MPI's mpiexec, or srun with "
       "the --mpi= that its MPI needs (pmix for Open MPI, pmi2 for MPICH)"},
      {world_mismatch_message(zero, 8, "SLURM_STEP_NUM_TASKS", 1, "MPICH 4.0.2"),
       "range_sum: node 0 (host a): the launcher started 8 processes (SLURM_STEP_NUM_TASKS=8), "
       "but MPI joined only 1 of them into this world: this range_sum was built for MPICH 4.0.2 "
       "and was started by srun without --mpi= (or Slurm's step variables left over in a shell); "
       "start it with its own MPI's mpiexec, or srun with the --mpi= that its MPI needs (pmix "
       "for Open MPI, pmi2 for MPICH)"},
      {blocks_message(zero, two, 9, 12, 9, 10),
       "range_sum: node 0 (host a): the nodes' blocks do not cover 1..10 once each: node 2 (host "
       "c) adds 9..12, where 9 comes next"},
      {blocks_message(zero, one, 4, 8, 5, 10),
       "range_sum: node 0 (host a): the nodes' blocks do not cover 1..10 once each: node 1 (host "
       "b1) adds 4..8, where 5 comes next"},
      {blocks_message(zero, {-1, ""}, 0, 0, 9, 10),
       "range_sum: node 0 (host a): the nodes' blocks do not cover 1..10 once each: they end at "
       "8"},
      {total_message(zero, 45, 10, 55),
       "range_sum: node 0 (host a): the partial sums add up to 45, where 1 + ... + 10 is 55"},
      {total_message(zero, 1, -5, 0),
       "range_sum: node 0 (host a): the partial sums add up to 1, where N = -5 leaves no "
       "numbers to add"},
      {wrong_sum_message(zero, one, 27, 26),
       "range_sum: node 0 (host a): node 1 (host b1) sent 27, expected 26"},
      {wrong_sum_message(zero, zero, -9223372036854775807 - 1, 2305843008139952128),
       "range_sum: node 0 (host a): node 0 (host a) sent -9223372036854775808, expected "
       "2305843008139952128"},
      {misplaced_message(zero, "node 3 (host c) is not where the step's plan puts it"),
       "range_sum: node 0 (host a): the nodes are not where the launcher put them: node 3 (host "
       "c) is not where the step's plan puts it"},
      {write_failed_message(zero), "range_sum: node 0 (host a) could not write its output"},
      {ending_line(Say::nothing, two, 0), ""},
      {ending_line(Say::gave_up, two, 5), "range_sum: node 2 (host c) gave up after 5 s"},
      {ending_line(Say::gave_up, zero, 2147483647, ", waiting in the gather"),
       "range_sum: node 0 (host a) gave up after 2147483647 s, waiting in the gather"},
      {ending_line(Say::stopped, one, SIGINT), "range_sum: node 1 (host b1) stopped by SIGINT"},
      {ending_line(Say::stopped, zero, SIGTERM), "range_sum: node 0 (host a) stopped by SIGTERM"},
      {ending_line(Say::stopped, {12, "z"}, SIGHUP),
       "range_sum: node 12 (host z) stopped by SIGHUP"},
      {ending_line(Say::stopped, zero, SIGQUIT), "range_sum: node 0 (host a) stopped by SIGQUIT"},
      {ending_line(Say::stopped, two, SIGUSR1), "range_sum: node 2 (host c) stopped by SIGUSR1"},
      {ending_line(Say::stopped, two, SIGUSR2), "range_sum: node 2 (host c) stopped by SIGUSR2"},
      {ending_line(Say::stopped, unknown_host, SIGALRM), "range_sum: node 3 stopped by SIGALRM"},
      {ending_line(Say::stopped, zero, SIGXCPU), "range_sum: node 0 (host a) stopped by SIGXCPU"},
      {ending_line(Say::stopped, zero, SIGPWR), "range_sum: node 0 (host a) stopped by SIGPWR"},
      // Every signal the C library names is named so; any other, by number.
      {ending_line(Say::stopped, two, SIGWINCH), "range_sum: node 2 (host c) stopped by SIGWINCH"},
      {ending_line(Say::stopped, two, 40), "range_sum: node 2 (host c) stopped by signal 40"},
      {ending_line(Say::crashed, zero, SIGSEGV), "range_sum: node 0 (host a) crashed with SIGSEGV"},
      {ending_line(Say::crashed, two, SIGABRT), "range_sum: node 2 (host c) crashed with SIGABRT"},
      {ending_line(Say::crashed, one, SIGBUS), "range_sum: node 1 (host b1) crashed with SIGBUS"},
      {ending_line(Say::ended_by_exit, unknown_host, 0),
       "range_sum: node 3 ended before its run was complete: something called exit(0)"},
      {ending_line(Say::ended_by_exit, one, -2147483647 - 1),
       "range_sum: node 1 (host b1) ended before its run was complete: something called "
       "exit(-2147483648)"},
      {ending_line(Say::ended_by_quick_exit, zero, 0),
       "range_sum: node 0 (host a) ended before its run was complete: something called "
       "quick_exit()"},
      {ending_line(Say::ended_by_immediate_exit, zero, 7),
       "range_sum: node 0 (host a) ended before its run was complete: something called "
       "_exit(7)"},
      {ending_line(Say::no_thread, one, EAGAIN),
       "range_sum: node 1 (host b1) could not make a thread it needs: Resource temporarily "
       "unavailable"},
      {ending_line(Say::start_failed, two, 15),
       "range_sum: node 2 (host c) could not start MPI: the MPI library ended it with status 15 "
       "in its start-up"},
      {ending_line(Say::start_failed, zero, 1,
                   "; its launcher (PMI_SIZE) is not of the MPI it was built for"),
       "range_sum: node 0 (host a) could not start MPI: the MPI library ended it with status 1 in "
       "its start-up; its launcher (PMI_SIZE) is not of the MPI it was built for"},
  };
  // Some of the expected words are not range_sum's own: "File too large", "No such file or
  // directory" and "Resource temporarily unavailable" are the C library's texts for EFBIG, ENOENT
  // and EAGAIN. SIGPWR, and 40 as a signal without a name, belong to Linux. On another platform
  // these rows can fail, or not compile, with the builders unchanged.
  for (const MessageCase &c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every line that a change of
    // wording has touched. The comparison has to be one of characters: expected is a plain
    // pointer, and if view() gave a pointer too, EXPECT_EQ would compare the two addresses and not
    // the texts.
    EXPECT_EQ(c.built.view(), c.expected);
  }
}

} // namespace
