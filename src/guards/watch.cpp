// The thread that waits for the deadline and the signals that stop a run, and what the program
// was started with ignored.
#include "guards/watch.hpp"

#include "guards/crash.hpp"
#include "guards/end_node.hpp"
#include "guards/hydra.hpp"
#include "guards/world_check.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace {

constexpr std::array stopping = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
                                 SIGUSR2, SIGALRM, SIGXCPU, SIGPWR};

// Written before the thread starts (and the library's handlers before it may pass them on).
constinit sigset_t ignored{};
constinit sigset_t taken{};
constinit std::int64_t deadline_seconds = 0;
constinit timespec deadline_at{};
constinit timespec started_at{};

// A handler the MPI library installed for SIGUSR1 or SIGUSR2, which it keeps for itself.
struct LibrarySignal {
  int signal;
  std::atomic<bool> owned;
  struct sigaction action;
};
constinit std::array<LibrarySignal, 2> library{{{SIGUSR1, {}, {}}, {SIGUSR2, {}, {}}}};

// Read before any shared library's initialiser runs, since some replace what the parent left
// ignored (UCX, under MPICH, installs a SIGHUP handler as it is loaded), and the signals taken are
// blocked from here on, so that one that comes while the libraries load waits for the thread
// instead of killing the node without a word. An executable's pre-initialisers run first. A
// reader of standard output that goes away is noticed as a failed write (output.cpp) rather than
// by a SIGPIPE that would kill at once, and a file-size limit as a failed write too.
void at_exec(int /*argc*/, char ** /*argv*/, char ** /*envp*/) {
  clock_gettime(CLOCK_MONOTONIC, &started_at);
  sigemptyset(&ignored);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction now = {};
    if (sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == SIG_IGN) {
      sigaddset(&ignored, signal);
    }
  }
  sigemptyset(&taken);
  for (const int signal : stopping) {
    if (sigismember(&ignored, signal) == 0) {
      sigaddset(&taken, signal);
    }
  }
  // SIGTSTP too, until the deadline is known: with one, a suspended node could not end by it.
  sigset_t blocked = taken;
  sigaddset(&blocked, SIGTSTP);
  if (sigismember(&ignored, SIGPIPE) == 0) {
    sigaddset(&blocked, SIGPIPE);
  }
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the loader's own table
[[gnu::used, gnu::section(".preinit_array")]] void (*record_at_exec)(int, char **,
                                                                     char **) = at_exec;

// What the parent left ignored stays ignored, where a library's initialiser or MPI's start-up
// installed a handler for it since; SIGUSR1 and SIGUSR2 are the library's to keep.
void ignore_again() {
  for (const int signal : stopping) {
    if (sigismember(&ignored, signal) == 1 && signal != SIGUSR1 && signal != SIGUSR2) {
      ::signal(signal, SIG_IGN);
    }
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

// Returns true when the MPI library keeps `signal` for itself, after running its handler.
bool passed_to_library(int signal, siginfo_t *info) {
  for (const LibrarySignal &kept : library) {
    if (kept.signal != signal || !kept.owned) {
      continue;
    }
    if ((kept.action.sa_flags & SA_SIGINFO) != 0) {
      kept.action.sa_sigaction(signal, info, nullptr);
    } else if (kept.action.sa_handler != SIG_IGN) {
      kept.action.sa_handler(signal);
    }
    return true;
  }
  return false;
}

// Where the launcher is another MPI's, what a start-up that fails is likely to come from.
Line start_up_hint(const LaunchedWorld &launched) {
  Line line;
  const std::string_view by(launched.size_name);
  if ((built_for() == MpiFamily::open_mpi && by == "PMI_SIZE") ||
      (built_for() == MpiFamily::mpich && by == "OMPI_COMM_WORLD_SIZE")) {
    line << "; its launcher (" << by << ") is not of the MPI it was built for";
  }
  return line;
}

// What a node waits for in MPI's start-up, which says nothing of who is missing; node 0 of a
// Slurm step names the step's hosts, which is all that is known.
Line start_up_waiting(const char *step_hosts) {
  Line line;
  line << ", waiting in MPI's start-up, which waits for every node of the launch and cannot say "
          "which is missing";
  if (step_hosts != nullptr) {
    line << "; the Slurm step's hosts: " << std::string_view(step_hosts);
  }
  return line;
}

bool deadline_passed() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return deadline_seconds > 0 &&
         (now.tv_sec > deadline_at.tv_sec ||
          (now.tv_sec == deadline_at.tv_sec && now.tv_nsec >= deadline_at.tv_nsec));
}

// Waits for a signal until the deadline, if there is one; 0 when the deadline has passed.
int next_signal(siginfo_t *info) {
  if (deadline_seconds == 0) {
    return sigwaitinfo(&taken, info);
  }
  for (;;) {
    if (deadline_passed()) {
      return 0;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline_at.tv_sec - now.tv_sec, deadline_at.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1'000'000'000;
      --left.tv_sec;
    }
    if (const int signal = sigtimedwait(&taken, info, &left); signal > 0 || errno != EAGAIN) {
      return signal;
    }
  }
}

void *watch(void * /*unused*/) {
  for (;;) {
    siginfo_t info = {};
    const int signal = next_signal(&info);
    if (signal == 0) {
      end_node(Cause::deadline, static_cast<int>(deadline_seconds));
    }
    // A launcher that ends a job resumes a stopped process and then signals it; one resumed past
    // its deadline gives up, which is what stopped it.
    check_deadline();
    if (signal < 0 || signal == SIGTSTP || passed_to_library(signal, &info)) {
      continue;
    }
    end_node(Cause::stop_signal, signal);
  }
}

} // namespace

void start_guards(std::int64_t seconds, const LaunchedWorld &launched) {
  std::array<char, 64> host{};
  gethostname(host.data(), host.size() - 1);
  set_host(host.data());
  set_node(static_cast<int>(launched.rank));
  set_start_hint(start_up_hint(launched).view());
  set_waiting(
      start_up_waiting(launched.rank == 0 ? std::getenv("SLURM_STEP_NODELIST") : nullptr).view());
  // hydra's count of this host's nodes, or Open MPI's; without either, all of them.
  const char *local = std::getenv("MPI_LOCALNRANKS");
  const std::int64_t on_this_host = parse_count(
      local != nullptr ? local : std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE"), launched.size);
  set_hydra(hydra_socket(launched), launched.known && launched.size > 1,
            on_this_host < launched.size);
  set_starting_mpi(true);
  watch_exit_calls();
  arm_crash_handlers();
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  if (seconds > 0) {
    deadline_seconds = seconds;
    clock_gettime(CLOCK_MONOTONIC, &deadline_at);
    deadline_at.tv_sec += static_cast<time_t>(seconds);
    sigaddset(&taken, SIGTSTP);
  } else {
    pthread_sigmask(SIG_UNBLOCK, &suspend, nullptr);
  }
  ignore_again();
  pthread_t thread{};
  if (const int error = pthread_create(&thread, nullptr, watch, nullptr)) {
    end_node(Cause::no_thread, error);
  }
  pthread_detach(thread);
}

void guards_joined(int rank) {
  set_node(rank);
  set_waiting("");
  set_starting_mpi(false);
  watch_exit_calls();
  arm_crash_handlers();
  ignore_again();
  for (LibrarySignal &kept : library) {
    struct sigaction now = {};
    if (sigismember(&taken, kept.signal) == 1 && sigaction(kept.signal, nullptr, &now) == 0 &&
        ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL)) {
      kept.action = now;
      kept.owned = true;
    }
  }
}

void check_deadline() {
  if (deadline_passed()) {
    end_node(Cause::deadline, static_cast<int>(deadline_seconds));
  }
}

std::int64_t microseconds_since_start() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - started_at.tv_sec) * 1'000'000 + (now.tv_nsec - started_at.tv_nsec) / 1000;
}

bool ignored_at_start(int signal) { return sigismember(&ignored, signal) == 1; }
