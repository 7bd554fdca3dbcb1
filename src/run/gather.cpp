// Step 5: the gather of the partial sums, with node 0 taking the roll as the nodes come.
#include "run/gather.hpp"

#include "core/pair_plan.hpp"
#include "core/waiting.hpp"
#include "node/end_node.hpp"
#include "node/watch.hpp"
#include "run/tags.hpp"
#include "run/wait.hpp"

void gather_sums(RunRecord &run, std::int64_t my_sum) {
  std::vector<std::int64_t> sums(static_cast<std::size_t>(run.num_nodes));
  std::vector<MPI_Request> requests(2, MPI_REQUEST_NULL);
  MPI_Igather(&my_sum, 1, MPI_INT64_T, sums.data(), 1, MPI_INT64_T, 0, MPI_COMM_WORLD,
              &requests[0]);
  char none = 0;
  if (run.rank != 0) {
    set_waiting(waiting_text(Step::gather, false).view());
    MPI_Isend(&none, 0, MPI_BYTE, 0, came_tag, MPI_COMM_WORLD, &requests[1]);
    await(requests, unbounded);
    set_waiting(waiting_text(Step::verdict, false).view());
    run.reach(Stage::report, microseconds_since_start());
    return;
  }
  const std::vector<std::string_view> hosts = hosts_of(run.facts);
  std::vector<bool> came(sums.size(), false);
  came[0] = true;
  int missing = run.num_nodes - 1;
  int first = 0;
  const auto expect_next = [&] {
    while (first < run.num_nodes && came[static_cast<std::size_t>(first)]) {
      ++first;
    }
    set_waiting(waiting_text(Step::gather, true, missing, {first, host_of(first, hosts)}).view());
    if (missing > 0) {
      MPI_Irecv(&none, 0, MPI_BYTE, MPI_ANY_SOURCE, came_tag, MPI_COMM_WORLD, &requests[1]);
    }
  };
  expect_next();
  // The gather may complete before every node's word has come (the two travel apart); the rest
  // is taken after it, since every node sent its word.
  await(requests, unbounded, [&](int index, const MPI_Status &status) {
    if (index == 1) {
      came[static_cast<std::size_t>(status.MPI_SOURCE)] = true;
      --missing;
      expect_next();
    }
  });
  set_waiting(waiting_text(Step::verdict, true).view());
  run.sums = std::move(sums);
  run.reach(Stage::report, microseconds_since_start());
}
