// Step 6, node 0's report, and step 7, its verdict for every node.
#include "run/verdict.hpp"

#include "core/exit_status.hpp"
#include "core/messages.hpp"
#include "core/output_lines.hpp"
#include "core/placement.hpp"
#include "core/verdict.hpp"
#include "node/end_node.hpp"
#include "node/report_file.hpp"
#include "node/streams.hpp"
#include "node/watch.hpp"

#include "run/wait.hpp"

#include <mpi.h>

#include <cstdlib>

namespace {

constexpr auto failed_verdict_wait = std::chrono::seconds(10);

} // namespace

int report_run(RunRecord &run, bool hosts) {
  const std::int32_t max_number = run.argument.value;
  std::vector<NodeRange> ranges;
  ranges.reserve(static_cast<std::size_t>(run.num_nodes));
  for (int rank = 0; rank < run.num_nodes; ++rank) {
    ranges.push_back(compute_node_range(max_number, rank, run.num_nodes));
  }
  const std::vector<std::string_view> names = hosts_of(run.facts);
  const std::vector<Line> wrong =
      wrong_result_lines(identity(), names, ranges, run.sums, max_number);
  for (const Line &line : wrong) {
    say(line);
  }
  int status = wrong.empty() ? exit_ok : exit_wrong_result;
  decide(status);
  print_line("");
  std::uint64_t total = 0;
  for (std::size_t rank = 0; rank < run.sums.size(); ++rank) {
    print_line(node_sum_line(static_cast<int>(rank), run.sums[rank]));
    total += static_cast<std::uint64_t>(run.sums[rank]);
  }
  print_line(total_line(static_cast<std::int64_t>(total)));
  if (hosts) {
    for (const std::string &line : host_lines(run.facts)) {
      print_line(line);
    }
    if (run.pairs_checked) {
      if (const std::string line = slowest_pair_line(run.pairs, names, pair_rounds);
          !line.empty()) {
        print_line(line);
      }
    }
    run.placement_problem = misplaced(run.facts, slurm_plan(std::getenv, run.num_nodes));
    run.placement_checked = true;
    if (!run.placement_problem.empty()) {
      say(misplaced_message(identity(), run.placement_problem));
      decide(exit_misplaced);
      status = status == exit_ok ? exit_misplaced : status;
    }
  }
  run.reach(Stage::verdict, microseconds_since_start());
  return status;
}

int agree_on_verdict(int status) {
  int verdict = status;
  if (status != exit_ok) {
    verdict = write_report(status);
  }
  // A failed verdict is waited for a while only: the path that failed the run (hosts that share a
  // name, say) may be the path the verdict would take, and the launcher ends the others once
  // node 0 has ended.
  set_run_ending();
  std::vector<MPI_Request> request(1, MPI_REQUEST_NULL);
  MPI_Ibcast(&verdict, 1, MPI_INT, 0, MPI_COMM_WORLD, request.data());
  await(request, verdict != exit_ok ? Clock::now() + failed_verdict_wait : unbounded);
  return verdict != exit_ok ? verdict : status;
}
