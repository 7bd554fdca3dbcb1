// The signals a node takes, and what the program was started with ignored.
#include "node/signals.hpp"

#include "node/crash.hpp"
#include "node/end_node.hpp"
#include "node/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

constexpr std::array stopping = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
                                 SIGUSR2, SIGALRM, SIGXCPU, SIGPWR};

// Written before any other thread exists; read by the handlers and the thread.
constinit sigset_t ignored{};
constinit std::array<int, 2> wake{-1, -1}; // a pipe: the handlers write, the thread reads
constinit std::atomic<int> caught{0};      // the first stop signal caught
constinit std::int64_t started_ns = 0;

std::int64_t now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// In a child that a library forked, a signal does what it would without range_sum.
bool passed_to_default(int signal) {
  if (in_node_process()) {
    return false;
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
  return true;
}

void on_stop(int signal) {
  if (passed_to_default(signal)) {
    return;
  }
  const int saved = errno;
  int none = 0;
  caught.compare_exchange_strong(none, signal);
  [[maybe_unused]] const ssize_t written = write(wake[1], "!", 1);
  errno = saved;
}

// For SIGPIPE (a failed write says it), SIGXFSZ (likewise) and, with a deadline, SIGTSTP: a
// handler rather than SIG_IGN, since a child's exec sets a handled signal back to its default.
void on_harmless(int signal) { passed_to_default(signal); }

void handle(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

bool ours(int signal) {
  struct sigaction now = {};
  return sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
         (now.sa_handler == on_stop || now.sa_handler == on_harmless);
}

// Before any shared library's initialiser runs (an executable's pre-initialisers run first),
// since some replace what the parent left ignored (UCX, under MPICH, installs a SIGHUP handler
// as it is loaded), and so that a signal that comes while the libraries load ends the node with
// its line.
void at_exec(int /*argc*/, char ** /*argv*/, char ** /*envp*/) {
  started_ns = now_ns();
  mark_node_process();
  sigemptyset(&ignored);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction now = {};
    if (sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == SIG_IGN) {
      sigaddset(&ignored, signal);
    }
  }
  // Before the pipe, which would take a closed standard descriptor's place.
  open_missing_standard_streams();
  if (pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    wake = {-1, -1};
  }
  rearm_signals();
}
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the loader's own table
[[gnu::used, gnu::section(".preinit_array")]] void (*record_at_exec)(int, char **,
                                                                     char **) = at_exec;

// Whether the MPI library installed a handler of its own for `signal` (MPICH does for SIGUSR1).
bool library_handles(int signal) {
  struct sigaction now = {};
  sigaction(signal, nullptr, &now);
  return !ours(signal) && ((now.sa_flags & SA_SIGINFO) != 0 ||
                           (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN));
}

} // namespace

void rearm_signals() {
  for (const int signal : stopping) {
    if ((signal == SIGUSR1 || signal == SIGUSR2) && library_handles(signal)) {
      continue;
    }
    if (sigismember(&ignored, signal) == 1) {
      ::signal(signal, SIG_IGN);
    } else {
      handle(signal, on_stop);
    }
  }
  for (const int signal : {SIGPIPE, SIGXFSZ}) {
    if (sigismember(&ignored, signal) == 0) {
      handle(signal, on_harmless);
    }
  }
  arm_crash_handlers();
}

void refuse_suspension() {
  if (sigismember(&ignored, SIGTSTP) == 0) {
    handle(SIGTSTP, on_harmless);
  }
}

int stop_signal_fd() { return wake[0]; }

void wake_watch() { [[maybe_unused]] const ssize_t written = write(wake[1], "!", 1); }

int take_stop_signal() { return caught.exchange(0); }

bool ignored_at_start(int signal) { return sigismember(&ignored, signal) == 1; }

std::int64_t first_code_ns() { return started_ns; }
