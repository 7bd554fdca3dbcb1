// Preloaded into range_sum by the node-death tests: through MPI's profiling interface it makes one
// chosen rank die by SIGKILL at a chosen moment, as a crashed or killed host would.
//   RANGE_SUM_KILL_RANK  the rank that dies (as the launcher numbers its processes)
//   RANGE_SUM_KILL_AT    init:   before MPI start-up, so the rank never joins the world
//                        gather: after start-up and its own work, before its sum reaches node 0
#include <mpi.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The rank the launcher gave this process, read before MPI can be asked.
int launcher_rank() {
  for (const char *name : {"OMPI_COMM_WORLD_RANK", "PMI_RANK", "PMIX_RANK", "SLURM_PROCID"}) {
    if (const char *value = std::getenv(name)) {
      return std::atoi(value);
    }
  }
  return -1;
}

void die_if_cued(const char *moment) {
  const char *rank = std::getenv("RANGE_SUM_KILL_RANK");
  const char *at = std::getenv("RANGE_SUM_KILL_AT");
  if (rank != nullptr && at != nullptr && std::strcmp(at, moment) == 0 &&
      std::atoi(rank) == launcher_rank()) {
    std::raise(SIGKILL);
  }
}

} // namespace

extern "C" int MPI_Init(int *argc, char ***argv) {
  die_if_cued("init");
  return PMPI_Init(argc, argv);
}

extern "C" int MPI_Gather(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
                          int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm) {
  die_if_cued("gather");
  return PMPI_Gather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root, comm);
}
