// Preloaded into range_sum by the fault tests: through MPI's profiling interface it makes one
// chosen rank fail at a chosen moment, as a crashed, killed or hung host or a faulty transport
// would, and it can record where each rank ran.
//   RANGE_SUM_KILL_RANK    the rank that fails (as the launcher numbers its processes), or all
//   RANGE_SUM_KILL_AT      init:   before MPI start-up, so the rank never joins the world
//                          gather: after start-up and its own work, before its sum reaches node 0
//                          gathered: once the gather is over, before node 0's report
//   RANGE_SUM_KILL_SIGNAL  KILL (the default) to die, STOP to hang there without dying, PAUSE
//                          to wait RANGE_SUM_PAUSE_SECONDS (default 3) and then go on, giving a
//                          test time to cut the host off in the middle of the run, EXIT to call
//                          exit(0) and _EXIT to call _exit(0), as a library that ends the process
//                          early would
//   RANGE_SUM_ALTER_RANK   the rank whose partial sum is altered on its way to node 0
//   RANGE_SUM_ALTER_BY     what is added to that sum (a 64-bit integer, wrapping)
//   RANGE_SUM_RECORD_DIR   a folder where every rank, once MPI has started, writes a file named
//                          after its MPI rank that holds its host's name
#include <mpi.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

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

bool is_this_rank(const char *variable) {
  const char *rank = std::getenv(variable);
  return rank != nullptr && (std::strcmp(rank, "all") == 0 || std::atoi(rank) == launcher_rank());
}

void fail_if_cued(const char *moment) {
  const char *at = std::getenv("RANGE_SUM_KILL_AT");
  if (at == nullptr || std::strcmp(at, moment) != 0 || !is_this_rank("RANGE_SUM_KILL_RANK")) {
    return;
  }
  const char *how = std::getenv("RANGE_SUM_KILL_SIGNAL");
  if (how != nullptr && std::strcmp(how, "PAUSE") == 0) {
    const char *seconds = std::getenv("RANGE_SUM_PAUSE_SECONDS");
    std::this_thread::sleep_for(std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 3));
    return;
  }
  if (how != nullptr && std::strcmp(how, "EXIT") == 0) {
    std::exit(0);
  }
  if (how != nullptr && std::strcmp(how, "_EXIT") == 0) {
    _exit(0);
  }
  std::raise(how != nullptr && std::strcmp(how, "STOP") == 0 ? SIGSTOP : SIGKILL);
}

// Where the process ran, as the host (not our program's output) tells it.
void record_host() {
  const char *dir = std::getenv("RANGE_SUM_RECORD_DIR");
  if (dir == nullptr) {
    return;
  }
  int rank = -1;
  PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string path = std::string(dir) + "/" + std::to_string(rank);
  if (std::FILE *file = std::fopen(path.c_str(), "w")) {
    std::fprintf(file, "%s\n", host);
    std::fclose(file);
  }
}

} // namespace

extern "C" int MPI_Init(int *argc, char ***argv) {
  fail_if_cued("init");
  const int status = PMPI_Init(argc, argv);
  record_host();
  return status;
}

extern "C" int MPI_Gather(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
                          int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm) {
  fail_if_cued("gather");
  const char *by = std::getenv("RANGE_SUM_ALTER_BY");
  std::int64_t altered = 0;
  if (by != nullptr && sendtype == MPI_INT64_T && sendcount == 1 &&
      is_this_rank("RANGE_SUM_ALTER_RANK")) {
    std::memcpy(&altered, sendbuf, sizeof altered);
    altered = static_cast<std::int64_t>(static_cast<std::uint64_t>(altered) +
                                        static_cast<std::uint64_t>(std::strtoll(by, nullptr, 10)));
    sendbuf = &altered;
  }
  const int status =
      PMPI_Gather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root, comm);
  fail_if_cued("gathered");
  return status;
}
