// A crash: its line, then the handler that was there before ours.
#include "node/crash.hpp"

#include "node/end_node.hpp"

#include <array>
#include <csignal>
#include <cstddef>

namespace {

constexpr std::array crashing = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Written before our handler is armed for that signal, read by the handler.
constinit std::array<struct sigaction, crashing.size()> before_ours{};

// Whatever handler was there before ours (MPI's backtrace, a sanitizer's report).
void run_handler_before(int signal, siginfo_t *info, void *context) {
  for (std::size_t at = 0; at < crashing.size(); ++at) {
    const struct sigaction &before = before_ours[at];
    if (crashing[at] != signal) {
      continue;
    }
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
      before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN &&
               before.sa_handler != nullptr) {
      before.sa_handler(signal);
    }
  }
}

void on_crash(int signal, siginfo_t *info, void *context) {
  // In a child that a library forked, a crash goes as it would without range_sum.
  if (!in_node_process()) {
    run_handler_before(signal, info, context);
    ::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  const Chained chained{run_handler_before, info, context};
  end_node(Cause::crash, signal, &chained);
}

} // namespace

void arm_crash_handlers() {
  struct sigaction ours = {};
  ours.sa_sigaction = on_crash;
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  for (std::size_t at = 0; at < crashing.size(); ++at) {
    struct sigaction now = {};
    sigaction(crashing[at], nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) == 0 || now.sa_sigaction != on_crash) {
      before_ours[at] = now;
      sigaction(crashing[at], &ours, nullptr);
    }
  }
}
