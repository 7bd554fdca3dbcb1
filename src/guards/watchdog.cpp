/*
 * Ends the node at its deadline or on an early exit. watchdog_start stores the deadline and sets
 * the hooks before it starts the one thread that sleeps until then. The deadline and the hooks ask
 * decided_status() first, negative while no outcome is set, so a decided failure keeps its status.
 */
#include "guards/watchdog.hpp"

#include "guards/ending.hpp"
#include "guards/exit_status.hpp"
#include "guards/hydra.hpp"
#include "guards/messages.hpp"
#include "guards/signals.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Written before the threads that read it start.
struct Deadline {
  // 0 means no deadline: no thread is started and watchdog_check does nothing.
  std::int64_t seconds = 0;
  Clock::time_point at;
};

Deadline &deadline() {
  static Deadline set;
  return set;
}

[[noreturn]] void give_up() {
  // A decided 0 does not count here: a run that succeeded but hangs past its deadline still ends
  // with exit_deadline.
  if (const int status = decided_status(); status > 0) {
    end_with_status({}, status);
  }
  end_with_status(gave_up_message(ending_node(), deadline().seconds), exit_deadline);
}

void *wait_for_deadline(void * /*unused*/) {
  std::this_thread::sleep_until(deadline().at);
  give_up();
}

void on_exit_call(int status, void * /*unused*/) {
  const int decided = decided_status();
  if (decided < 0) {
    end_with_status(ended_early_message(ending_node(), "exit(" + std::to_string(status) + ")"),
                    exit_ended_early);
  }
  // With 3 decided, exit(0) ends with 3; an equal status returns and lets exit() go on.
  if (status != decided) {
    end_with_status({}, decided);
  }
}

void on_quick_exit_call() {
  // This hook is not given quick_exit()'s status, so it cannot compare, and a decided outcome
  // replaces it.
  const int decided = decided_status();
  end_with_status(decided < 0 ? ended_early_message(ending_node(), "quick_exit()") : std::string(),
                  decided < 0 ? exit_ended_early : decided);
}

[[noreturn]] void no_thread(int error) {
  end_with_status(no_thread_message(ending_node(), error), exit_system_failed);
}

} // namespace

void watchdog_start(std::int64_t seconds, const LaunchedWorld &launched) {
  ending_identity(static_cast<int>(launched.rank), hydra_socket(launched));
  if (seconds > 0) {
    deadline().seconds = seconds;
    deadline().at = Clock::now() + std::chrono::seconds(seconds);
  }
  if (const int error = take_signals()) {
    no_thread(error);
  }
  on_exit(on_exit_call, nullptr);
  [[maybe_unused]] const int caught = at_quick_exit(on_quick_exit_call);
  if (seconds > 0) {
    pthread_t thread{};
    if (const int error = pthread_create(&thread, nullptr, wait_for_deadline, nullptr)) {
      no_thread(error);
    }
    pthread_detach(thread);
  }
}

void watchdog_joined(int rank) {
  // Only the rank changes; the hydra descriptor found at the start is kept.
  ending_identity(rank, ending_hydra_fd());
  signals_joined();
}

void watchdog_check() {
  if (deadline().seconds > 0 && Clock::now() >= deadline().at) {
    give_up();
  }
}
