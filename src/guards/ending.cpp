#include "guards/ending.hpp"

#include "guards/hydra.hpp"
#include "guards/say.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <type_traits>

namespace {

// Read by every thread and by signal handlers, so atomic; constant-initialised, so that a
// handler never meets it half made.
struct State {
  std::atomic<int> node{0};
  std::atomic<int> hydra_fd{-1};
  std::atomic<int> outcome{-1};
  std::atomic<bool> ending{false};
};
// Detached threads may still look at it while the process exits: it has nothing to destroy.
static_assert(std::is_trivially_destructible_v<State>);

State &state() {
  static State shared;
  return shared;
}

[[noreturn]] void wait_for_the_other_ending() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

void speak(const std::string &line, int status) {
  if (!line.empty()) {
    say(line);
  }
  if (status != 0) {
    hydra_abort(state().hydra_fd, status);
  }
}

} // namespace

void ending_identity(int node, int hydra_fd) {
  state().node = node;
  state().hydra_fd = hydra_fd;
}

int ending_node() { return state().node; }

int ending_hydra_fd() { return state().hydra_fd; }

void decide(int status) { state().outcome = status; }

int decided_status() { return state().outcome; }

bool claim_ending() { return !state().ending.exchange(true); }

void end_with_status(const std::string &line, int status) {
  if (!claim_ending()) {
    wait_for_the_other_ending();
  }
  speak(line, status);
  std::_Exit(status);
}

void end_by_signal(const std::string &line, int signal) {
  if (!claim_ending()) {
    wait_for_the_other_ending();
  }
  speak(line, 128 + signal);
  die_by(signal);
}

void die_by(int signal) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // Should the signal not end the process (a handler of MPI's that returns), its status does.
  // cppcheck-suppress unreachableCode
  std::_Exit(128 + signal);
}
