#include "world_check.hpp"

#include "exit_status.hpp"
#include "messages.hpp"
#include "watchdog.hpp"

#include <mpi.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Hydra speaks PMI-1 with its processes, one line of "cmd=..." words per request, over the
// socket it passes in PMI_FD. A binary of another MPI never uses it, so it is free for us; srun's
// PMI-2 (which also sets PMI_JOBID) is left alone, and so is a PMI_FD that another launcher's
// job inherited.
int hydra_socket(const LaunchedWorld &launched, MpiFamily family) {
  const char *text = std::getenv("PMI_FD");
  if (family == MpiFamily::mpich || std::strcmp(launched.size_name, "PMI_SIZE") != 0 ||
      text == nullptr || std::getenv("PMI_JOBID") != nullptr) {
    return -1;
  }
  const auto fd = static_cast<int>(parse_count(text, 1 << 20));
  struct stat status = {};
  return fd >= 0 && fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) ? fd : -1;
}

bool hydra_send(int fd, const char *line) {
  const auto length = static_cast<ssize_t>(std::strlen(line));
  return fd >= 0 && write(fd, line, static_cast<std::size_t>(length)) == length;
}

// Returns hydra's one-line answer, or an empty string if none comes within a few seconds.
std::string hydra_answer(int fd) {
  std::string answer;
  char c = 0;
  pollfd source{fd, POLLIN, 0};
  while (poll(&source, 1, 5000) == 1 && read(fd, &c, 1) == 1 && c != '\n') {
    answer += c;
  }
  return answer;
}

// The index of this process's group on hydra's MPMD line, or -1 when hydra does not answer.
long hydra_group(int fd) {
  if (!hydra_send(fd, "cmd=init pmi_version=1 pmi_subversion=1\n") ||
      hydra_answer(fd).find("rc=0") == std::string::npos || !hydra_send(fd, "cmd=get_appnum\n")) {
    return -1;
  }
  const std::string answer = hydra_answer(fd);
  const std::size_t at = answer.rfind("appnum=");
  return at == std::string::npos ? -1
                                 : static_cast<long>(parse_count(answer.c_str() + at + 7, 1 << 30));
}

// Hydra's proxy reads a process's standard error and its PMI socket in one loop, and ends the
// job as soon as it reads an abort: a line still in the pipe then never reaches the launcher's
// output. So the line must have left the pipe first (FIONREAD counts what is still unread in a
// pipe); after two seconds the abort goes anyway, since the job must end.
void wait_until_read(int fd) {
  for (int waited_ms = 0; waited_ms < 2000; waited_ms += 10) {
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) != 0 || unread == 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace

MpiFamily built_for() {
#if defined(OMPI_MAJOR_VERSION)
  return MpiFamily::open_mpi;
#elif defined(MPICH_VERSION)
  return MpiFamily::mpich;
#else
  return MpiFamily::unknown;
#endif
}

std::optional<int> check_one_world(const LaunchedWorld &launched, int num_nodes) {
  if (!launched.known || num_nodes >= launched.size) {
    return std::nullopt;
  }
  const int hydra = hydra_socket(launched, built_for());
  const long group = hydra_group(hydra);
  if (!speaks_for_split_launch(launched, group)) {
    // Registered with hydra by the question above, a copy must take leave, or its end would
    // count as a crash.
    if (group >= 0 && hydra_send(hydra, "cmd=finalize\n")) {
      hydra_answer(hydra);
    }
    // Open MPI's launcher counts a copy that ends before the others have joined as a crash when
    // some did join (an MPMD line with a group of each MPI), and ends the job, maybe before the
    // copy that speaks has spoken; it ends the waiting copies itself once that one exits.
    if (std::strcmp(launched.size_name, "OMPI_COMM_WORLD_SIZE") == 0) {
      watchdog_decided(exit_ok);
      std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    return exit_ok;
  }
  std::fprintf(stderr, "%s\n",
               world_mismatch_message(launched.size, launched.size_name, num_nodes).c_str());
  std::fflush(stderr);
  // Hydra may end this copy with a signal too, which must not add a line of its own.
  watchdog_decided(exit_wrong_result);
  if (group >= 0) {
    wait_until_read(STDERR_FILENO);
    if (hydra_send(hydra, "cmd=abort exitcode=3\n")) {
      hydra_answer(hydra);
    }
  }
  return exit_wrong_result;
}
