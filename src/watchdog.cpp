#include "watchdog.hpp"

#include "exit_status.hpp"
#include "messages.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int undecided = -1;

// Shared by the main thread, the watchdog, the signal thread and exit(): set before the threads
// start, or atomic.
struct State {
  std::atomic<int> node{0};
  std::atomic<bool> in_world{false};
  std::atomic<int> decided_status{undecided};
  std::atomic<bool> ending{false};
  std::int64_t deadline_seconds = 0;
  Clock::time_point deadline_at;
  // The line in flight, kept for a writer that may still be blocked when the process ends.
  std::array<char, 512> last_line{};
  std::size_t last_length = 0;
  std::atomic<bool> line_written{false};
};
// The detached threads may still look at it while the process exits: it has nothing to destroy.
static_assert(std::is_trivially_destructible_v<State>);

State &state() {
  static State shared;
  return shared;
}

void *write_last_line(void * /*unused*/) {
  [[maybe_unused]] const ssize_t written =
      write(STDERR_FILENO, state().last_line.data(), state().last_length);
  state().line_written = true;
  return nullptr;
}

// A process that ends itself must not wait on its own message: standard error may be a full pipe
// that nobody reads. A line that cannot go out at once is dropped; one that races another writer
// for the last room in the pipe gets a second at most, from a thread that is left behind.
void write_without_waiting(std::string line) {
  pollfd target{STDERR_FILENO, POLLOUT, 0};
  if (poll(&target, 1, 0) != 1 || (target.revents & POLLOUT) == 0) {
    return;
  }
  line += '\n';
  state().last_length = line.copy(state().last_line.data(), state().last_line.size());
  pthread_t writer{};
  if (pthread_create(&writer, nullptr, write_last_line, nullptr) != 0) {
    return;
  }
  pthread_detach(writer);
  for (int waited = 0; waited < 1000 && !state().line_written; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Only the first of the watchdog, a signal and an exit() says anything; the others wait for it
// to end the process.
[[noreturn]] void end_process(std::string line, int status) {
  if (state().ending.exchange(true)) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  if (!line.empty()) {
    write_without_waiting(std::move(line));
  }
  std::_Exit(status);
}

[[noreturn]] void give_up() {
  end_process(gave_up_message(state().node, state().deadline_seconds), exit_deadline);
}

bool deadline_passed() {
  return state().deadline_seconds > 0 && Clock::now() >= state().deadline_at;
}

void on_signal(int signal) {
  // A launcher that ends a job resumes a stopped process and then stops it by a signal; one
  // resumed past its deadline says that, not the signal.
  if (deadline_passed()) {
    give_up();
  }
  const int status = state().decided_status;
  if (status != undecided) {
    end_process({}, status);
  }
  end_process(state().in_world ? stopped_message(state().node, signal) : std::string(),
              128 + signal);
}

void on_exit_call(int status, void * /*unused*/) {
  const int decided = state().decided_status;
  if (decided == undecided) {
    end_process(ended_early_message(state().node), status == 0 ? exit_ended_early : status);
  }
  if (status != decided) {
    end_process({}, decided);
  }
}

sigset_t stopping_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&set, signal);
  }
  return set;
}

} // namespace

void watchdog_start(std::int64_t seconds, std::int64_t launcher_rank) {
  state().node = static_cast<int>(launcher_rank);
  // Blocked here, the signals stay blocked in every thread started later, MPI's own among them,
  // so that only the thread below takes them.
  const sigset_t signals = stopping_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) == 0) {
        on_signal(signal);
      }
    }
  }).detach();
  on_exit(on_exit_call, nullptr);
  if (seconds > 0) {
    state().deadline_seconds = seconds;
    state().deadline_at = Clock::now() + std::chrono::seconds(seconds);
    std::thread([] {
      std::this_thread::sleep_until(state().deadline_at);
      give_up();
    }).detach();
  }
}

void watchdog_joined(int rank) {
  state().node = rank;
  state().in_world = true;
}

void watchdog_check() {
  if (deadline_passed()) {
    give_up();
  }
}

void watchdog_decided(int status) { state().decided_status = status; }
