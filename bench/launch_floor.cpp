// An MPI program that only starts and ends: the floor under any run's wall time.
#include <mpi.h>

int main(int argc, char *argv[]) {
  MPI_Init(&argc, &argv);
  MPI_Finalize();
  return 0;
}
