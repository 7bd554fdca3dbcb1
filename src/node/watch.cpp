// The thread that waits for the deadline and the signals that stop a run.
#include "node/watch.hpp"

#include "node/end_node.hpp"
#include "node/identity.hpp"
#include "node/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>

namespace {

constinit std::int64_t deadline = 0; // written before the thread starts

// How long a stop signal that comes in MPI's shut-down waits for the run's own end, and how long a
// failed run's shut-down may take at all: the path that failed it may be one MPI's takes.
constexpr int late_signal_wait_ms = 2000;
constexpr std::int64_t failed_shut_down_us = 10'000'000;

std::int64_t now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void *watch(void * /*unused*/) {
  std::int64_t shut_down_began_us = -1;
  for (;;) {
    // Without its pipe the thread looks ten times a second.
    const int wake = stop_signal_fd();
    int timeout_ms = wake < 0 || status_in_shut_down() > 0 ? 100 : -1;
    if (deadline > 0) {
      const std::int64_t left_ms = std::max<std::int64_t>(deadline_left_us() / 1000 + 1, 0);
      timeout_ms =
          static_cast<int>(std::min<std::int64_t>(left_ms, timeout_ms < 0 ? 1 << 30 : 100));
    }
    pollfd woken{wake, POLLIN, 0};
    if (poll(&woken, 1, timeout_ms) > 0) {
      std::array<char, 16> drained{};
      while (read(wake, drained.data(), drained.size()) > 0) {
      }
    }
    // A launcher that ends a job resumes a stopped process and then signals it; one resumed past
    // its deadline gives up, which is what stopped it.
    check_deadline();
    if (const int status = status_in_shut_down(); status > 0) {
      if (shut_down_began_us < 0) {
        shut_down_began_us = microseconds_since_start();
      } else if (microseconds_since_start() - shut_down_began_us > failed_shut_down_us) {
        end_node(Cause::late_stop, status);
      }
    }
    if (const int signal = take_stop_signal(); signal != 0) {
      for (int waited_ms = 0; run_ending() && waited_ms < late_signal_wait_ms; waited_ms += 10) {
        poll(nullptr, 0, 10);
        check_deadline();
      }
      if (status_in_shut_down() >= 0) {
        end_node(Cause::late_stop, status_in_shut_down());
      }
      end_node(Cause::stop_signal, signal);
    }
  }
}

} // namespace

void start_watch(std::int64_t seconds) {
  deadline = seconds;
  if (seconds > 0) {
    refuse_suspension();
  }
  pthread_t thread{};
  if (const int error = pthread_create(&thread, nullptr, watch, nullptr)) {
    end_node(Cause::no_thread, error);
  }
  pthread_detach(thread);
}

void check_deadline() {
  if (deadline > 0 && deadline_left_us() <= 0) {
    end_node(Cause::deadline, static_cast<int>(deadline));
  }
}

std::int64_t deadline_left_us() {
  if (deadline == 0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return (first_code_ns() + deadline * 1'000'000'000 - now_ns()) / 1000;
}

std::int64_t deadline_seconds() { return deadline; }

std::int64_t microseconds_since_start() { return (now_ns() - first_code_ns()) / 1000; }
