// The run driver: every node runs main() from start to end. Its eight steps are numbered as
// doc/walkthrough.md and the picture of a run (scripts/picture.py) number them; steps 2 and 7,
// and the lines marked "guard", are what range_sum adds to a plain MPI range sum, so that a
// broken run ends with a failure and a line that says why (src/guards/); those marked "site"
// are what the people who run clusters asked for (src/site/).
#include "node_range.hpp"
#include "parse_argument.hpp"
#include "report.hpp"

#include "guards/agreement.hpp"
#include "guards/end_node.hpp"
#include "guards/output.hpp"
#include "guards/roll_call.hpp"
#include "guards/run_environment.hpp"
#include "guards/verdict.hpp"
#include "guards/watch.hpp"
#include "guards/world_check.hpp"
#include "site/about.hpp"
#include "site/facts.hpp"
#include "site/options.hpp"
#include "site/pairs.hpp"
#include "site/placement.hpp"
#include "site/result_file.hpp"

#include <mpi.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// 8. MPI's shut-down, and the node's end with `status`. Guard: the run is complete from here
// on, so whatever comes during the shut-down waits for this end.
[[noreturn]] void finish(int status) {
  // Site: a failed run's report written before MPI's shut-down, after which the other nodes may
  // end, and a launcher end node 0 with them (a refusal included).
  status = report_failed_verdict(status);
  decide(status);
  begin_run_end(status);
  MPI_Finalize();
  end_node(Cause::returned, status);
}

// What this node read beside N, for the agreement: its options and what is wrong with them or
// with RANGE_SUM_TIMEOUT, and, at node 0, whether --report's FILE can be written.
Reading what_was_read(const CommandLine &command, const ParsedArgument &argument,
                      const char *timeout_text, int my_rank) {
  Reading reading{argument, options_key(command), Problem::none, {}, 0};
  const auto problem = [&reading](Problem what, std::string_view text, int error = 0) {
    if (what > reading.problem) {
      reading = {reading.argument, reading.options, what, text, error};
    }
  };
  switch (command.problem) {
  case OptionProblem::unknown:
    problem(Problem::unknown_option, command.problem_text);
    break;
  case OptionProblem::takes_none:
    problem(Problem::takes_none, command.problem_text);
    break;
  case OptionProblem::needs_value:
    problem(Problem::needs_value, command.problem_text);
    break;
  case OptionProblem::bad_timeout:
    problem(Problem::bad_timeout, command.problem_text);
    break;
  case OptionProblem::none:
    break;
  }
  if (command.timeout < 0 && command.problem != OptionProblem::bad_timeout &&
      parse_timeout(timeout_text) < 0) {
    problem(Problem::bad_environment_timeout, timeout_text);
  }
  if (my_rank == 0 && command.report != nullptr) {
    if (const int error = report_writable(command.report)) {
      problem(Problem::report_unwritable, command.report, error);
      forget_report();
    }
  }
  return reading;
}

} // namespace

int main(int argc, char *argv[]) {
  // Guard: before MPI starts and before any thread exists, what ends a node by itself. Site:
  // the options; --help and --version start no MPI.
  open_missing_standard_streams();
  const CommandLine command = read_command_line(argc, argv);
  const LaunchedWorld launched = launched_world(std::getenv, built_for());
  if (command.help || command.version) {
    return launched.rank != 0 ? 0 : command.help ? show_help() : show_version();
  }
  const char *timeout_text = std::getenv("RANGE_SUM_TIMEOUT");
  const std::int64_t timeout = command.timeout >= 0
                                   ? command.timeout
                                   : std::max<std::int64_t>(parse_timeout(timeout_text), 0);
  start_guards(timeout, launched);
  start_report(command.report, launched);

  // 1. Start-up: N, read by every node from its own command line; MPI started; this node's rank
  // and the number of nodes. Only this thread calls MPI and the guards' thread never does, so a
  // library that grants no more than MPI_THREAD_SINGLE (which treats it as FUNNELED, as Open MPI
  // and MPICH both do) serves too.
  const ParsedArgument argument = parse_max_number(command.n_text);
  int provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int my_rank = 0;
  int num_nodes = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &my_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &num_nodes);

  // Guard: one world; where every node runs, known at node 0, for the lines that name nodes.
  // Site: with --pairs, every pair of hosts exchanges messages first, each wait bounded, so that
  // a broken link is named before a collective could hang on it.
  guards_joined(my_rank);
  report_joined(my_rank, num_nodes);
  if (const auto status = check_one_world(launched, num_nodes)) {
    finish(*status);
  }
  const std::int64_t pairs_wait = command.pairs ? pairs_wait_seconds(timeout) : 0;
  const std::vector<NodeFacts> facts = gather_facts(
      my_facts(identity().host, launched, microseconds_since_start(), options_key(command)),
      my_rank, num_nodes, pairs_wait);
  const std::vector<std::string_view> hosts = hosts_of(facts);
  report_facts(facts);
  report_stage(Stage::pairs);
  const std::vector<PairOutcome> pairs =
      check_every_pair(command.pairs, facts, my_rank, num_nodes, pairs_wait);
  report_stage(Stage::agreement);

  // 2. One N, and one set of options, for every node: the nodes compare what they read, in one
  // collective.
  if (const auto status = agree_on_reading(what_was_read(command, argument, timeout_text, my_rank),
                                           identity(), hosts)) {
    finish(*status);
  }
  const std::int32_t max_number = argument.value;
  report_agreed(argument);
  std::vector<std::int64_t> node_sums(static_cast<std::size_t>(num_nodes));

  // 3. This node's block, announced; 4. added, member by member.
  const NodeRange range = compute_node_range(max_number, my_rank, num_nodes);
  announce(my_rank, range);
  std::int64_t my_sum = sum_node_range(range);

  // 5. Every node's sum gathered at node 0; guard: node 0 takes the roll as they come.
  report_stage(Stage::gather);
  gather_sums(my_sum, node_sums, my_rank, hosts);
  check_deadline();

  // 6. Node 0's report; guard: the sums checked before it, so that whatever ends node 0 during
  // the report ends it as a failed run. Site: with --hosts, where every node ran, whether that
  // is where the launcher put it, and with --pairs the slowest pair.
  report_stage(Stage::report);
  int status = exit_ok;
  if (my_rank == 0) {
    report_sums(node_sums);
    status = check_sums(node_sums, max_number, hosts);
    decide(status);
    print_report(node_sums);
    if (command.hosts) {
      status = show_hosts(facts, slurm_plan(std::getenv, num_nodes),
                          slowest_pair_line(pairs, hosts, pair_rounds), status);
    }
  }

  // 7. The output checked, and node 0's verdict for every node, in one collective. Site: a failed
  // verdict's report written first, since the other nodes end as they hear it.
  report_stage(Stage::verdict);
  status = check_output(status);
  status = report_failed_verdict(status);
  finish(agree_on_verdict(status));
}
