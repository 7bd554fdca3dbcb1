#include "agreement.hpp"
#include "node_range.hpp"
#include "parse_argument.hpp"
#include "report.hpp"
#include "run_environment.hpp"
#include "watchdog.hpp"
#include "world_check.hpp"

#include <mpi.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Ends this node's run with `status`, which from here on is what the process exits with.
int finish(int status) {
  watchdog_decided(status);
  MPI_Finalize();
  return status;
}

} // namespace

int main(int argc, char *argv[]) {
  // Read before MPI start-up, by every node from its own command line and environment.
  const ParsedArgument argument = parse_max_number(argc > 1 ? argv[1] : nullptr);
  const char *timeout_text = std::getenv("RANGE_SUM_TIMEOUT");
  const std::int64_t timeout = parse_timeout(timeout_text);
  const LaunchedWorld launched = launched_world(std::getenv, built_for());
  watchdog_start(timeout, launched.rank);

  MPI_Init(&argc, &argv);
  int my_rank = 0;
  int num_nodes = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &my_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &num_nodes);
  watchdog_joined(my_rank);

  if (const auto status = check_one_world(launched, num_nodes)) {
    return finish(*status);
  }
  if (const auto status = agree_on_argument(argument, timeout, timeout_text, my_rank)) {
    return finish(*status);
  }
  const std::int32_t max_number = argument.value;
  std::vector<std::int64_t> node_sums(static_cast<std::size_t>(num_nodes));

  const NodeRange range = compute_node_range(max_number, my_rank, num_nodes);
  announce(my_rank, range);
  std::int64_t my_sum = sum_node_range(range);
  MPI_Gather(&my_sum, 1, MPI_INT64_T, node_sums.data(), 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
  watchdog_check();

  int status = 0;
  if (my_rank == 0) {
    print_report(node_sums);
    status = check_sums(node_sums, max_number);
  }
  status = check_output(my_rank, status);
  return finish(agree_on_verdict(status));
}
