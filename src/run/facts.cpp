// Where every node runs, gathered at node 0.
#include "run/facts.hpp"

#include "core/pair_plan.hpp"
#include "core/waiting.hpp"
#include "node/end_node.hpp"
#include "node/host.hpp"
#include "node/watch.hpp"
#include "run/tags.hpp"
#include "run/wait.hpp"

#include <cstdlib>

void gather_facts(RunRecord &run, std::int64_t options, bool bounded) {
  constexpr int size = static_cast<int>(sizeof(NodeFacts));
  // Kept to the end of the process: where the wait is bounded, node 0 may never take it, and the
  // send is left to finish, or not, on its own.
  static NodeFacts mine;
  read_host(mine);
  read_local_placement(std::getenv, run.launched, mine);
  mine.startup_us = microseconds_since_start();
  mine.options = options;
  std::vector<MPI_Request> requests(1, MPI_REQUEST_NULL);
  if (run.rank != 0) {
    set_waiting(waiting_text(Step::facts, false).view());
    MPI_Isend(&mine, size, MPI_BYTE, 0, facts_tag, MPI_COMM_WORLD, requests.data());
    if (bounded) {
      MPI_Request_free(requests.data());
    }
    await(requests, unbounded);
    set_waiting("");
    run.reach(Stage::pairs, microseconds_since_start());
    return;
  }
  std::vector<NodeFacts> all(static_cast<std::size_t>(run.num_nodes));
  std::vector<bool> came(all.size(), false);
  all[0] = mine;
  came[0] = true;
  int missing = run.num_nodes - 1;
  std::size_t first = 1;
  NodeFacts arrived;
  const auto expect_next = [&](MPI_Request &request) {
    while (first < came.size() && came[first]) {
      ++first;
    }
    set_waiting(waiting_text(Step::facts, true, missing, {static_cast<int>(first), {}}).view());
    if (missing > 0) {
      MPI_Irecv(&arrived, size, MPI_BYTE, MPI_ANY_SOURCE, facts_tag, MPI_COMM_WORLD, &request);
    }
  };
  expect_next(requests[0]);
  // A third of what is left before the deadline at most, which leaves the rest to the check.
  const std::int64_t left_us = deadline_left_us() - pairs_margin_us(deadline_seconds());
  const auto wait = std::min<std::int64_t>(pairs_wait_seconds(deadline_seconds()) * 1'000'000,
                                           std::max<std::int64_t>(left_us / 3, 0));
  const auto began = Clock::now();
  await(requests, bounded ? began + std::chrono::microseconds(wait) : unbounded,
        [&](int /*index*/, const MPI_Status &status) {
          const auto from = static_cast<std::size_t>(status.MPI_SOURCE);
          all[from] = arrived;
          came[from] = true;
          --missing;
          expect_next(requests[0]);
        });
  run.facts = std::move(all);
  run.pair_waits.facts = (wait + 500'000) / 1'000'000;
  set_waiting("");
  run.reach(Stage::pairs, microseconds_since_start());
}
