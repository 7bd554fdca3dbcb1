// The run driver: every node runs main() from start to end. Its eight steps are numbered as
// doc/walkthrough.md and the picture of a run (scripts/picture.py) number them; steps 2 and 7,
// and the lines marked "guard", are what range_sum adds to a plain MPI range sum, so that a
// broken run ends with a failure and a line that says why (src/guards/).
#include "node_range.hpp"
#include "parse_argument.hpp"
#include "report.hpp"

#include "guards/agreement.hpp"
#include "guards/end_node.hpp"
#include "guards/output.hpp"
#include "guards/run_environment.hpp"
#include "guards/verdict.hpp"
#include "guards/watch.hpp"
#include "guards/world_check.hpp"

#include <mpi.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// 8. MPI's shut-down, and the node's end with `status`. Guard: the run is complete from here
// on, so whatever comes during the shut-down waits for this end.
[[noreturn]] void finish(int status) {
  decide(status);
  begin_run_end(status);
  MPI_Finalize();
  end_node(Cause::returned, status);
}

} // namespace

int main(int argc, char *argv[]) {
  // Guard: before MPI starts and before any thread exists, what ends a node by itself.
  open_missing_standard_streams();
  const char *timeout_text = std::getenv("RANGE_SUM_TIMEOUT");
  const std::int64_t timeout = parse_timeout(timeout_text);
  const LaunchedWorld launched = launched_world(std::getenv, built_for());
  start_guards(timeout, launched);

  // 1. Start-up: N, read by every node from its own command line; MPI started; this node's rank
  // and the number of nodes. Only this thread calls MPI and the guards' thread never does, so a
  // library that grants no more than MPI_THREAD_SINGLE (which treats it as FUNNELED, as Open MPI
  // and MPICH both do) serves too.
  const ParsedArgument argument = parse_max_number(argc > 1 ? argv[1] : nullptr);
  int provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int my_rank = 0;
  int num_nodes = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &my_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &num_nodes);

  // Guard: one world.
  guards_joined(my_rank);
  if (const auto status = check_one_world(launched, num_nodes)) {
    finish(*status);
  }
  // 2. One N for every node: the nodes compare what they read, in one collective.
  if (const auto status = agree_on_argument(argument, timeout, timeout_text, my_rank)) {
    finish(*status);
  }
  const std::int32_t max_number = argument.value;
  std::vector<std::int64_t> node_sums(static_cast<std::size_t>(num_nodes));

  // 3. This node's block, announced; 4. added, member by member.
  const NodeRange range = compute_node_range(max_number, my_rank, num_nodes);
  announce(my_rank, range);
  std::int64_t my_sum = sum_node_range(range);

  // 5. Every node's sum gathered at node 0.
  MPI_Gather(&my_sum, 1, MPI_INT64_T, node_sums.data(), 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
  check_deadline();

  // 6. Node 0's report; guard: the sums checked before it, so that whatever ends node 0 during
  // the report ends it as a failed run.
  int status = exit_ok;
  if (my_rank == 0) {
    status = check_sums(node_sums, max_number);
    decide(status);
    print_report(node_sums);
  }
  // 7. The output checked, and node 0's verdict for every node, in one collective.
  status = check_output(my_rank, status);
  finish(agree_on_verdict(status));
}
