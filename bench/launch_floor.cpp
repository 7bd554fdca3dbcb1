// An MPI program that only starts and ends: the floor under any run's wall time. Given the word
// `collectives` it also joins in the collectives range_sum makes, of the same sizes (one
// MPI_Allreduce, one MPI_Gather, one MPI_Bcast), printing nothing: the floor plus the processes'
// exchanges with each other.
#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

int main(int argc, char *argv[]) {
  MPI_Init(&argc, &argv);
  if (argc > 1 && std::strcmp(argv[1], "collectives") == 0) {
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    long readings[3] = {0, 0, 0};
    MPI_Allreduce(MPI_IN_PLACE, readings, 3, MPI_LONG, MPI_MAX, MPI_COMM_WORLD);
    const std::int64_t sum = rank;
    std::vector<std::int64_t> sums(rank == 0 ? static_cast<std::size_t>(size) : 0);
    MPI_Gather(&sum, 1, MPI_INT64_T, sums.data(), 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
    int verdict = 0;
    MPI_Bcast(&verdict, 1, MPI_INT, 0, MPI_COMM_WORLD);
  }
  MPI_Finalize();
  return 0;
}
