// range_sum: 1 + ... + N under MPI. Every node runs main() from start to end, the eight steps
// that doc/walkthrough.md and the picture of a run (scripts/picture.py) number; steps 2 and 7
// are range_sum's checks, and each step's guards are in the step's own function (src/run/).
#include "core/about.hpp"
#include "core/node_range.hpp"
#include "core/output_lines.hpp"
#include "node/streams.hpp"
#include "node/watch.hpp"
#include "run/agreement.hpp"
#include "run/facts.hpp"
#include "run/gather.hpp"
#include "run/pairs.hpp"
#include "run/start.hpp"
#include "run/verdict.hpp"
#include "run/world.hpp"

int main(int argc, char *argv[]) {
  // What every step finds, for the report and for any ending, at any moment.
  static RunRecord run;

  // 1. Start-up: before MPI, the node's edge (its deadline, its signals, its report) and N, read
  // by every node from its own command line; MPI started; this node's rank and the number of
  // nodes; one world, where every node runs, and with --pairs every pair of hosts.
  const Startup start = start_node_edge(argc, argv, run);
  start_mpi(argc, argv, run);
  if (const auto status = check_one_world(run)) {
    finish(*status);
  }
  gather_facts(run, options_key(start.command), start.command.pairs);
  check_every_pair(run, start.command.pairs);

  // 2. One N, and one set of options, for every node: the nodes compare what they read.
  if (const auto status = agree_on_reading(start, run)) {
    finish(*status);
  }
  if (start.command.help || start.command.version) {
    if (run.rank == 0) {
      print_line(start.command.help
                     ? help_text()
                     : version_text(built_for_text(), built_for(), library_version()));
    }
    finish(check_output(0));
  }

  // 3. This node's block, announced; 4. added, member by member.
  const NodeRange range = compute_node_range(run.argument.value, run.rank, run.num_nodes);
  print_line(announcement_line(run.rank, range));
  const std::int64_t my_sum = sum_node_range(range);

  // 5. Every node's sum gathered at node 0, which takes the roll as they come.
  gather_sums(run, my_sum);
  check_deadline();

  // 6. Node 0's report, the run checked before it; with --hosts, where every node ran.
  const int status = run.rank == 0 ? report_run(run, start.command.hosts) : 0;

  // 7. The output checked, and node 0's verdict for every node; 8. MPI's shut-down, the end.
  finish(agree_on_verdict(check_output(status)));
}
