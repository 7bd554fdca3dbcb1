/*
 * Handles crash signals in two stages, because little may be done inside a signal handler. Arming
 * formats one line per signal, publishes the table through an atomic pointer, and then installs
 * the handler, saving the one it replaces. On a crash the handler looks up its line and the saved
 * handler by the signal's place in `crashing`, whose order the tables share.
 */
#include "guards/crash.hpp"

#include "guards/ending.hpp"
#include "guards/hydra.hpp"
#include "guards/messages.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <string>
#include <type_traits>

namespace {

constexpr std::array crashing = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// A crash handler may not format: each line is made ahead, for the node's number of the moment.
struct CrashLine {
  // cppcheck-suppress unusedStructMember ; read through the published table
  std::array<char, 96> text;
  // cppcheck-suppress unusedStructMember
  std::size_t length;
};
using CrashLines = std::array<CrashLine, crashing.size()>;

struct State {
  std::array<struct sigaction, crashing.size()> before_crash{};
  std::array<CrashLines, 2> crash_lines{};
  std::atomic<const CrashLines *> current_lines{nullptr};
};
// With no destructor to run at exit, the state stays usable for a crash late in the process's end.
static_assert(std::is_trivially_destructible_v<State>);

State &state() {
  static State shared;
  return shared;
}

void prepare_crash_lines() {
  State &s = state();
  // Writes the copy that is not published, so a crash meanwhile still reads a whole table; the
  // first call, with nothing published, fills copy 0.
  CrashLines &next = s.current_lines == &s.crash_lines[0] ? s.crash_lines[1] : s.crash_lines[0];
  auto line = next.begin();
  for (const int signal : crashing) {
    const std::string text = crash_message(ending_node(), signal) + '\n';
    line->length = text.copy(line->text.data(), line->text.size());
    ++line;
  }
  s.current_lines = &next;
}

void say_crash(int signal) {
  const CrashLines *lines = state().current_lines;
  auto line = lines->begin();
  for (const int crash : crashing) {
    pollfd target{STDERR_FILENO, POLLOUT, 0};
    // The zero timeout makes poll return at once, so a full pipe costs the line but cannot hang
    // the handler.
    if (crash == signal && poll(&target, 1, 0) == 1 && (target.revents & POLLOUT) != 0) {
      [[maybe_unused]] const ssize_t written =
          write(STDERR_FILENO, line->text.data(), line->length);
    }
    ++line;
  }
}

// Whatever handler was there before ours (MPI's backtrace, a sanitizer's report) runs next.
void run_handler_before(int signal, siginfo_t *info, void *context) {
  auto before = state().before_crash.begin();
  for (const int crash : crashing) {
    if (crash == signal) {
      // The flag tells which of the two handler forms was stored; SIG_DFL and SIG_IGN are markers,
      // not functions to call.
      if ((before->sa_flags & SA_SIGINFO) != 0 && before->sa_sigaction != nullptr) {
        before->sa_sigaction(signal, info, context);
      } else if (before->sa_handler != SIG_DFL && before->sa_handler != SIG_IGN &&
                 before->sa_handler != nullptr) {
        before->sa_handler(signal);
      }
    }
    ++before;
  }
}

void on_crash(int signal, siginfo_t *info, void *context) {
  // Only the crash that claims the ending speaks and tells hydra; the earlier handler and the
  // death by signal follow either way.
  if (claim_ending()) {
    say_crash(signal);
    hydra_abort(ending_hydra_fd(), 128 + signal);
  }
  run_handler_before(signal, info, context);
  die_by(signal);
}

} // namespace

void arm_crash_handlers() {
  prepare_crash_lines();
  struct sigaction ours = {};
  ours.sa_sigaction = on_crash;
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  auto before = state().before_crash.begin();
  for (const int signal : crashing) {
    struct sigaction now = {};
    sigaction(signal, nullptr, &now);
    // On a second call our own handler may still be in place; saving it as the earlier one would
    // make it call itself without end.
    if ((now.sa_flags & SA_SIGINFO) == 0 || now.sa_sigaction != on_crash) {
      *before = now;
      sigaction(signal, &ours, nullptr);
    }
    ++before;
  }
}
