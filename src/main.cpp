#include "node_range.hpp"
#include "parse_argument.hpp"

#include <mpi.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

constexpr int exit_bad_argument = 2;
constexpr int exit_write_failed = 1;

// Under a launcher stdout is a pipe and fully buffered; flushing every line lets a long run show
// its announcements as they happen rather than when the process ends.
[[gnu::format(printf, 1, 2)]] void print_line(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

const char *argument_error(ArgumentStatus status) {
  switch (status) {
  case ArgumentStatus::missing:
    return "range_sum: missing argument N; usage: range_sum N, where N is an integer from "
           "-2147483648 to 2147483647";
  case ArgumentStatus::out_of_range:
    return "range_sum: N is out of range; N must be an integer from -2147483648 to 2147483647";
  case ArgumentStatus::ok:
    break;
  }
  return nullptr;
}

} // namespace

int main(int argc, char *argv[]) {
  // Converted before MPI start-up, by every node from its own copy of the command line.
  const ParsedArgument argument = parse_max_number(argc > 1 ? argv[1] : nullptr);

  MPI_Init(&argc, &argv);
  int my_rank = 0;
  int num_nodes = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &my_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &num_nodes);

  // Every node sees the same argument, so every node takes this branch and none is left waiting
  // in the gather; only node 0 speaks, so the message appears once per run.
  if (const char *error = argument_error(argument.status)) {
    if (my_rank == 0) {
      std::fprintf(stderr, "%s\n", error);
    }
    MPI_Finalize();
    return exit_bad_argument;
  }
  const std::int32_t max_number = argument.value;

  std::vector<std::int64_t> node_sums(static_cast<std::size_t>(num_nodes));

  const NodeRange range = compute_node_range(max_number, my_rank, num_nodes);
  print_line("Node %d: ChunkSize = %" PRId64 ", my_start = %" PRId64 ", my_stop = %" PRId64 "\n",
             my_rank, range.ChunkSize, range.my_start, range.my_stop);

  std::int64_t my_sum = sum_node_range(range);
  MPI_Gather(&my_sum, 1, MPI_INT64_T, node_sums.data(), 1, MPI_INT64_T, 0, MPI_COMM_WORLD);

  if (my_rank == 0) {
    print_line("\n");
    std::int64_t total_sum = 0;
    for (int i = 0; i < num_nodes; ++i) {
      print_line("Node %d's numbers summed to %" PRId64 " \n", i,
                 node_sums[static_cast<std::size_t>(i)]);
      total_sum += node_sums[static_cast<std::size_t>(i)];
    }
    print_line("Node %d: The total sum is %" PRId64 "\n", my_rank, total_sum);
  }

  // A report that could not be written (a full disk, a closed descriptor) must not pass for a
  // successful run in a script that checks the exit status.
  const bool write_failed = std::ferror(stdout) != 0;
  if (write_failed) {
    std::fprintf(stderr, "range_sum: node %d could not write its output\n", my_rank);
  }
  MPI_Finalize();
  return write_failed ? exit_write_failed : 0;
}
