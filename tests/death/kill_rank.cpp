// Preloaded into range_sum by the fault tests: through MPI's profiling interface it makes one
// chosen rank fail at a chosen moment, as a crashed, killed or hung host or a faulty transport
// would, and it can record where each rank ran.
//   RANGE_SUM_KILL_RANK    the rank that fails (as the launcher numbers its processes), a
//                          comma-separated list of them, or all
//   RANGE_SUM_KILL_AT      init:   before MPI start-up, so the rank never joins the world
//                          pairs:  at its first receive (MPI_Irecv): with --pairs, on every
//                                  node but 0, its plan's, once it has said where it runs
//                          gather: after start-up and its own work, as it enters the gather,
//                                  before its sum (or its word that it has come) reaches node 0
//                          gathered: once the gather is over (its request completed in a
//                                  wait or a test), before node 0's report
//                          verdict: once node 0's report is out, before the verdict reaches the
//                                  others (every node enters that broadcast)
//                          finalized: once MPI_Finalize has returned, when the run is over
//   RANGE_SUM_KILL_SIGNAL  KILL (the default) to die, STOP to hang there without dying (once
//                          resumed, it goes on a second later), PAUSE to say so on standard
//                          error ("kill_rank: rank R pauses at MOMENT", R the launcher's
//                          number, 0 without one), wait RANGE_SUM_PAUSE_SECONDS (default 3)
//                          and then go on, giving a test time to cut the host off in the
//                          middle of the run, PROGRESS to wait as PAUSE does (silently)
//                          while MPI moves what the rank has sent, EXIT to call
//                          exit(0), QUICK_EXIT quick_exit(0), _EXIT _exit(0), as a library that
//                          ends the process early would, FORK_EXIT (FORK__EXIT) to fork a child
//                          that calls exit(0) (_exit(0)) and wait for it, as a library's helper
//                          process would, CHILD to run through system() a child that writes its
//                          blocked and ignored signals to RANGE_SUM_CHILD_FILE, ABORT to call
//                          abort() and CRASH to write through a null pointer, as a crash would;
//                          or another signal's
//                          name (SEGV, TERM, ABRT, INT, ...), sent to the whole process as if
//                          from outside, so that a signal that range_sum takes in a thread of its
//                          own reaches it there
//   RANGE_SUM_KILL_DELAY_MS  how long to wait at the moment before failing (default 0)
//   RANGE_SUM_ALTER_RANK   the rank whose partial sum is altered on its way to node 0
//   RANGE_SUM_ALTER_BY     what is added to that sum (a 64-bit integer, wrapping)
//   RANGE_SUM_RECORD_DIR   a folder where every rank, once MPI has started, writes a file named
//                          after its MPI rank that holds its host's name
//   RANGE_SUM_THREAD_LEVEL single: MPI_Init_thread asks for MPI_THREAD_SINGLE whatever the
//                          program asked, as an MPI library that grants no more would
//   RANGE_SUM_NO_THREADS   1: every pthread_create fails with EAGAIN, as on a system out of them
//   RANGE_SUM_LIBRARY_VERSION  what MPI_Get_library_version says, as another MPI library would
//   RANGE_SUM_FILE_LIMIT   once MPI has started, the file-size limit (bytes) that the process's
//                          writes to files then meet, as a ulimit -f would: MPI's own start-up
//                          writes files larger than the program's output
#include <dlfcn.h>
#include <fcntl.h>
#include <mpi.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Whether `variable` names this process: "all", or a rank or a comma-separated list of ranks.
bool is_this_rank(const char *variable) {
  const char *rank = std::getenv(variable);
  if (rank == nullptr || std::strcmp(rank, "all") == 0) {
    return rank != nullptr;
  }
  for (const char *at = rank; *at != '\0'; ++at) {
    if ((at == rank || at[-1] == ',') && std::atoi(at) == launcher_rank()) {
      return true;
    }
  }
  return false;
}

// The signals a test may name, without their SIG prefix.
int signal_named(const char *name) {
  static const struct {
    const char *name;
    int number;
  } signals[] = {{"KILL", SIGKILL}, {"STOP", SIGSTOP}, {"SEGV", SIGSEGV}, {"TERM", SIGTERM},
                 {"ABRT", SIGABRT}, {"INT", SIGINT},   {"HUP", SIGHUP},   {"QUIT", SIGQUIT},
                 {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"ILL", SIGILL},   {"PIPE", SIGPIPE},
                 {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"ALRM", SIGALRM}};
  for (const auto &known : signals) {
    if (std::strcmp(name, known.name) == 0) {
      return known.number;
    }
  }
  std::fprintf(stderr, "kill_rank: unknown RANGE_SUM_KILL_SIGNAL %s\n", name);
  std::_Exit(125);
}

// Tells a test that watches standard error that this rank is in its pause, so that what it does
// next (a signal to the launcher) finds every rank there. One write that never blocks: a pipe
// that nobody reads must not keep the rank from its pause.
void say_paused(const char *moment) {
  const int rank = launcher_rank();
  char line[96];
  const int length = std::snprintf(line, sizeof line, "kill_rank: rank %d pauses at %s\n",
                                   rank < 0 ? 0 : rank, moment);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) {
    return;
  }
  const auto size = static_cast<std::size_t>(length);
  struct stat target = {};
  if (fstat(STDERR_FILENO, &target) != 0) {
    return;
  }
  if (S_ISSOCK(target.st_mode)) {
    [[maybe_unused]] const ssize_t sent =
        send(STDERR_FILENO, line, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  const int fd = S_ISFIFO(target.st_mode)
                     ? open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC)
                     : STDERR_FILENO;
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = write(fd, line, size);
  }
  if (fd != STDERR_FILENO && fd >= 0) {
    close(fd);
  }
}

void fail_if_cued(const char *moment) {
  const char *at = std::getenv("RANGE_SUM_KILL_AT");
  if (at == nullptr || std::strcmp(at, moment) != 0 || !is_this_rank("RANGE_SUM_KILL_RANK")) {
    return;
  }
  const char *how = std::getenv("RANGE_SUM_KILL_SIGNAL");
  if (how == nullptr) {
    how = "KILL";
  }
  if (const char *delay = std::getenv("RANGE_SUM_KILL_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  const char *seconds = std::getenv("RANGE_SUM_PAUSE_SECONDS");
  const auto pause_for = std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 3);
  if (std::strcmp(how, "PAUSE") == 0) {
    say_paused(moment);
    std::this_thread::sleep_for(pause_for);
    return;
  }
  if (std::strcmp(how, "PROGRESS") == 0) {
    // MPI moves messages only inside its calls: a probe every few milliseconds lets what this
    // process has sent so far reach its peers, as a node busy with other work would.
    const auto until = std::chrono::steady_clock::now() + pause_for;
    while (std::chrono::steady_clock::now() < until) {
      int flag = 0;
      PMPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return;
  }
  if (std::strcmp(how, "EXIT") == 0) {
    std::exit(0);
  }
  if (std::strcmp(how, "QUICK_EXIT") == 0) {
    std::quick_exit(0);
  }
  if (std::strcmp(how, "_EXIT") == 0) {
    _exit(0);
  }
  if (std::strcmp(how, "FORK_EXIT") == 0 || std::strcmp(how, "FORK__EXIT") == 0) {
    // A child of a library's own, which leaves at once, as a helper process would.
    const pid_t child = fork();
    if (child == 0) {
      if (how[5] == '_') {
        _exit(0);
      }
      std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return;
  }
  if (std::strcmp(how, "CHILD") == 0) {
    // A child started as system() starts one: what it was given of the node's signals.
    if (const char *file = std::getenv("RANGE_SUM_CHILD_FILE")) {
      const std::string command = "grep -E '^Sig(Blk|Ign)' /proc/self/status >" + std::string(file);
      [[maybe_unused]] const int status = std::system(command.c_str());
    }
    return;
  }
  if (std::strcmp(how, "ABORT") == 0) {
    std::abort();
  }
  if (std::strcmp(how, "CRASH") == 0) {
    *static_cast<volatile int *>(nullptr) = 1;
  }
  // raise() would aim at this thread alone, where range_sum blocks the signals it handles.
  const int signal = signal_named(how);
  kill(getpid(), signal);
  // One that takes the signal in another thread must not go on meanwhile.
  while (signal != SIGSTOP) {
    pause();
  }
  // A stopped process that is resumed goes on from here, but only after a second: a launcher
  // ending the job resumes it just before it sends SIGTERM, and a node that hung would not catch
  // up in between (here it could, and complete a report that others had given up on).
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

void limit_file_size() {
  if (const char *limit = std::getenv("RANGE_SUM_FILE_LIMIT")) {
    rlimit now = {};
    getrlimit(RLIMIT_FSIZE, &now);
    now.rlim_cur = std::strtoull(limit, nullptr, 10);
    setrlimit(RLIMIT_FSIZE, &now);
  }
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

extern "C" int MPI_Init_thread(int *argc, char ***argv, int required, int *provided) {
  fail_if_cued("init");
  const char *level = std::getenv("RANGE_SUM_THREAD_LEVEL");
  if (level != nullptr && std::strcmp(level, "single") == 0) {
    required = MPI_THREAD_SINGLE;
  }
  const int status = PMPI_Init_thread(argc, argv, required, provided);
  if (level != nullptr && std::strcmp(level, "single") == 0) {
    *provided = MPI_THREAD_SINGLE;
  }
  record_host();
  limit_file_size();
  return status;
}

extern "C" int MPI_Irecv(void *buffer, int count, MPI_Datatype datatype, int source, int tag,
                         MPI_Comm comm, MPI_Request *request) {
  static bool first = true;
  if (first) {
    first = false;
    fail_if_cued("pairs");
  }
  return PMPI_Irecv(buffer, count, datatype, source, tag, comm, request);
}

extern "C" int MPI_Bcast(void *buffer, int count, MPI_Datatype datatype, int root, MPI_Comm comm) {
  fail_if_cued("verdict");
  return PMPI_Bcast(buffer, count, datatype, root, comm);
}

extern "C" int MPI_Ibcast(void *buffer, int count, MPI_Datatype datatype, int root, MPI_Comm comm,
                          MPI_Request *request) {
  fail_if_cued("verdict");
  return PMPI_Ibcast(buffer, count, datatype, root, comm, request);
}

// Armed once the libraries this one needs are initialised (they come first), so that only the
// program's own threads are refused: UCX makes one as it is loaded, and reports its failure.
static bool no_threads = false;
[[gnu::constructor]] static void arm_thread_refusal() {
  const char *none = std::getenv("RANGE_SUM_NO_THREADS");
  no_threads = none != nullptr && std::strcmp(none, "1") == 0;
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg) {
  if (no_threads) {
    return EAGAIN;
  }
  using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}

// The gather's request, whose completion is the "gathered" moment.
MPI_Request gather_request = MPI_REQUEST_NULL;

extern "C" int MPI_Igather(const void *sendbuf, int sendcount, MPI_Datatype sendtype, void *recvbuf,
                           int recvcount, MPI_Datatype recvtype, int root, MPI_Comm comm,
                           MPI_Request *request) {
  fail_if_cued("gather");
  const char *by = std::getenv("RANGE_SUM_ALTER_BY");
  // Kept until the gather completes: a non-blocking gather may read it late.
  static std::int64_t altered = 0;
  if (by != nullptr && sendtype == MPI_INT64_T && sendcount == 1 &&
      is_this_rank("RANGE_SUM_ALTER_RANK")) {
    std::memcpy(&altered, sendbuf, sizeof altered);
    altered = static_cast<std::int64_t>(static_cast<std::uint64_t>(altered) +
                                        static_cast<std::uint64_t>(std::strtoll(by, nullptr, 10)));
    sendbuf = &altered;
  }
  const int status =
      PMPI_Igather(sendbuf, sendcount, sendtype, recvbuf, recvcount, recvtype, root, comm, request);
  gather_request = *request;
  return status;
}

// Whether the gather was among `requests` before a wait completed them.
bool gather_among(int count, const MPI_Request *requests) {
  for (int at = 0; at < count; ++at) {
    if (requests[at] != MPI_REQUEST_NULL && requests[at] == gather_request) {
      return true;
    }
  }
  return false;
}

extern "C" int MPI_Waitall(int count, MPI_Request requests[], MPI_Status statuses[]) {
  const bool gather = gather_among(count, requests);
  const int status = PMPI_Waitall(count, requests, statuses);
  if (gather) {
    fail_if_cued("gathered");
  }
  return status;
}

extern "C" int MPI_Waitany(int count, MPI_Request requests[], int *index, MPI_Status *status) {
  MPI_Request before[8] = {};
  const int kept = count < 8 ? count : 8;
  std::memcpy(before, requests, sizeof(MPI_Request) * static_cast<std::size_t>(kept));
  const int result = PMPI_Waitany(count, requests, index, status);
  if (*index >= 0 && *index < kept && before[*index] == gather_request &&
      gather_request != MPI_REQUEST_NULL) {
    fail_if_cued("gathered");
  }
  return result;
}

// The gather's completion among those of a wait or a test for several requests.
void after_some(int count, const MPI_Request *before, const int *outcount, const int *indices) {
  for (int at = 0; *outcount != MPI_UNDEFINED && at < *outcount; ++at) {
    const int index = indices[at];
    if (index >= 0 && index < count && before[index] == gather_request &&
        gather_request != MPI_REQUEST_NULL) {
      gather_request = MPI_REQUEST_NULL;
      fail_if_cued("gathered");
    }
  }
}

extern "C" int MPI_Waitsome(int count, MPI_Request requests[], int *outcount, int indices[],
                            MPI_Status statuses[]) {
  MPI_Request before[8] = {};
  const int kept = count < 8 ? count : 8;
  std::memcpy(before, requests, sizeof(MPI_Request) * static_cast<std::size_t>(kept));
  const int result = PMPI_Waitsome(count, requests, outcount, indices, statuses);
  after_some(kept, before, outcount, indices);
  return result;
}

extern "C" int MPI_Testsome(int count, MPI_Request requests[], int *outcount, int indices[],
                            MPI_Status statuses[]) {
  MPI_Request before[8] = {};
  const int kept = count < 8 ? count : 8;
  std::memcpy(before, requests, sizeof(MPI_Request) * static_cast<std::size_t>(kept));
  const int result = PMPI_Testsome(count, requests, outcount, indices, statuses);
  after_some(kept, before, outcount, indices);
  return result;
}

extern "C" int MPI_Get_library_version(char *version, int *length) {
  if (const char *instead = std::getenv("RANGE_SUM_LIBRARY_VERSION")) {
    std::snprintf(version, MPI_MAX_LIBRARY_VERSION_STRING, "%s", instead);
    *length = static_cast<int>(std::strlen(version));
    return MPI_SUCCESS;
  }
  return PMPI_Get_library_version(version, length);
}

extern "C" int MPI_Finalize() {
  const int status = PMPI_Finalize();
  fail_if_cued("finalized");
  return status;
}
