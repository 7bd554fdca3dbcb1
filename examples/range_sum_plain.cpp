// range_sum_plain: 1 + ... + N under MPI, as a first MPI program is written. Every process (a
// "node") adds its own block of 1..N; node 0 gathers the partial sums and prints them and their
// total, in range_sum's words but without its checks: its steps are numbered as src/main.cpp
// numbers range_sum's, which adds steps 2 and 7 (doc/walkthrough.md). Every build tree builds it
// (examples/range_sum_plain); by hand, outside the repository (as root, Open MPI also wants
// OMPI_ALLOW_RUN_AS_ROOT=1 and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 in the environment, and more
// processes than cores OMPI_MCA_rmaps_base_oversubscribe=1):
//   mpicxx -O2 -o /tmp/range_sum_plain examples/range_sum_plain.cpp
//   mpiexec -n 3 /tmp/range_sum_plain 10

#include <mpi.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

// One node's block. Bounds and sums are 64-bit: in 32 bits the total 1 + ... + N overflows from
// N = 65536 on, and on one node with N = 2147483647 even my_stop, 2^31, does not fit.
struct NodeRange {
  long long ChunkSize; // every block's length
  long long my_start;  // the block's first number
  long long my_stop;   // its last number, as announced; may lie past N
  long long my_last;   // the last number the node adds: my_stop, or N if that is smaller
};

// The division truncates toward zero; with the + 1 the blocks reach past N, so the one that
// holds N is cut there and any after it are empty.
NodeRange compute_node_range(int max_number, int my_rank, int num_nodes) {
  NodeRange range{};
  range.ChunkSize = max_number / num_nodes + 1LL;
  range.my_start = my_rank * range.ChunkSize + 1;
  range.my_stop = (my_rank + 1) * range.ChunkSize;
  range.my_last = max_number < range.my_stop ? max_number : range.my_stop;
  return range;
}

// Member by member rather than by formula, so that each node's work is its block's length.
long long sum_node_range(const NodeRange &range) {
  long long my_sum = 0;
  for (long long i = range.my_start; i <= range.my_last; ++i) {
    my_sum += i;
  }
  return my_sum;
}

int main(int argc, char *argv[]) {
  // 1. Start-up. atoi's rules: "12abc" is 12, text without a leading number is 0. Each node reads
  // its own command line, so every node must be started with the same N.
  const int max_number = argc > 1 ? std::atoi(argv[1]) : 0;
  MPI_Init(&argc, &argv);
  int my_rank = 0;
  int num_nodes = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &my_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &num_nodes);
  std::vector<long long> node_sums(static_cast<std::size_t>(num_nodes));

  // 3. This node's block, announced; 4. added.
  const NodeRange range = compute_node_range(max_number, my_rank, num_nodes);
  std::printf("Node %d: ChunkSize = %lld, my_start = %lld, my_stop = %lld\n", my_rank,
              range.ChunkSize, range.my_start, range.my_stop);
  const long long my_sum = sum_node_range(range);

  // 5. Every node sends one number; node 0 receives node r's into node_sums[r].
  MPI_Gather(&my_sum, 1, MPI_LONG_LONG, node_sums.data(), 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);

  // 6. Node 0's report.
  if (my_rank == 0) {
    std::printf("\n");
    long long total_sum = 0;
    for (std::size_t i = 0; i < node_sums.size(); ++i) {
      std::printf("Node %zu's numbers summed to %lld \n", i, node_sums[i]);
      total_sum += node_sums[i];
    }
    std::printf("Node %d: The total sum is %lld\n", my_rank, total_sum);
  }
  // 8. The end.
  MPI_Finalize();
  return 0;
}
