#include "guards/signals.hpp"

#include "guards/crash.hpp"
#include "guards/ending.hpp"
#include "guards/messages.hpp"
#include "guards/watchdog.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <string>
#include <type_traits>

namespace {

constexpr std::array stopping = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// What the MPI library installed for a signal that it then keeps for itself.
struct LibrarySignal {
  int signal;
  std::atomic<bool> owned;
  struct sigaction action;
};

struct State {
  sigset_t taken{};
  sigset_t ignored{};
  std::array<LibrarySignal, 2> library{{{SIGUSR1, {}, {}}, {SIGUSR2, {}, {}}}};
};
static_assert(std::is_trivially_destructible_v<State>);

State &state() {
  static State shared;
  return shared;
}

// What the parent left ignored is read before any shared library's initialiser runs, since some
// replace it: UCX (under MPICH) installs a SIGHUP handler of its own as it is loaded, so that by
// main() a nohup would be lost. An executable's pre-initialisers run before every library's.
void record_ignored(int /*argc*/, char ** /*argv*/, char ** /*envp*/) {
  sigemptyset(&state().ignored);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction now = {};
    if (sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == SIG_IGN) {
      sigaddset(&state().ignored, signal);
    }
  }
}
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the loader's own table
[[gnu::used, gnu::section(".preinit_array")]] void (*record_at_exec)(int, char **,
                                                                     char **) = record_ignored;

// A signal the parent ignored stays ignored, also where a library's initialiser or MPI's start-up
// installed a handler for it since. SIGUSR1 and SIGUSR2 are the library's to keep.
void ignore_again() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : stopping) {
    if (sigismember(&state().ignored, signal) == 1 && signal != SIGUSR1 && signal != SIGUSR2) {
      sigaction(signal, &ignore, nullptr);
    }
  }
}

// Returns true when the MPI library keeps `signal` for itself, after running its handler.
bool passed_to_library(int signal, siginfo_t *info) {
  const auto &library = state().library;
  const auto *kept = std::find_if(library.begin(), library.end(), [signal](const auto &entry) {
    return entry.signal == signal && entry.owned;
  });
  if (kept == library.end()) {
    return false;
  }
  if ((kept->action.sa_flags & SA_SIGINFO) != 0) {
    kept->action.sa_sigaction(signal, info, nullptr);
  } else if (kept->action.sa_handler != SIG_IGN) {
    kept->action.sa_handler(signal);
  }
  return true;
}

void on_signal(int signal, siginfo_t *info) {
  if (passed_to_library(signal, info)) {
    return;
  }
  // A launcher that ends a job resumes a stopped process and then signals it; one resumed past
  // its deadline says that, not the signal.
  watchdog_check();
  if (const int status = decided_status(); status > 0) {
    end_with_status({}, status);
  }
  end_by_signal(stopped_message(ending_node(), signal), signal);
}

void *take_them(void * /*unused*/) {
  for (;;) {
    siginfo_t info = {};
    const int signal = sigwaitinfo(&state().taken, &info);
    if (signal > 0) {
      on_signal(signal, &info);
    }
  }
}

} // namespace

int take_signals() {
  State &s = state();
  sigemptyset(&s.taken);
  ignore_again();
  for (const int signal : stopping) {
    if (sigismember(&s.ignored, signal) == 0) {
      sigaddset(&s.taken, signal);
    }
  }
  pthread_sigmask(SIG_BLOCK, &s.taken, nullptr);
  arm_crash_handlers();
  pthread_t thread{};
  if (const int error = pthread_create(&thread, nullptr, take_them, nullptr)) {
    return error;
  }
  pthread_detach(thread);
  return 0;
}

void signals_joined() {
  ignore_again();
  arm_crash_handlers();
  for (LibrarySignal &library : state().library) {
    struct sigaction now = {};
    if (sigismember(&state().taken, library.signal) == 1 &&
        sigaction(library.signal, nullptr, &now) == 0 &&
        ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL)) {
      library.action = now;
      library.owned = true;
    }
  }
}

bool ignored_at_start(int signal) { return sigismember(&state().ignored, signal) == 1; }
