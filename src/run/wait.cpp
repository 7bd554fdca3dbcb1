// The one way range_sum waits for MPI.
#include "run/wait.hpp"

#include "node/watch.hpp"

#include <algorithm>
#include <thread>

namespace {

// MPI sets a completed or freed request's handle to MPI_REQUEST_NULL, so this tells when nothing
// is left to wait for; it holds for an empty list too.
bool all_null(const std::vector<MPI_Request> &requests) {
  return std::all_of(requests.begin(), requests.end(),
                     [](const MPI_Request &request) { return request == MPI_REQUEST_NULL; });
}

} // namespace

bool await(std::vector<MPI_Request> &requests, Clock::time_point until,
           const std::function<void(int, const MPI_Status &)> &on_each) {
  // The size is taken once, so on_each may replace a handle in its slot but must not grow or
  // shrink the list.
  const auto size = static_cast<int>(requests.size());
  std::vector<int> indices(requests.size());
  std::vector<MPI_Status> statuses(requests.size());
  const auto since = Clock::now();
  while (!all_null(requests)) {
    int count = 0;
    if (until == unbounded) {
      MPI_Waitsome(size, requests.data(), &count, indices.data(), statuses.data());
    } else {
      MPI_Testsome(size, requests.data(), &count, indices.data(), statuses.data());
    }
    // MPI_UNDEFINED means that no request was active; it is not a number of completions, so it is
    // checked before the loop uses it.
    if (count == MPI_UNDEFINED) {
      break;
    }
    for (int at = 0; at < count && on_each; ++at) {
      on_each(indices[static_cast<std::size_t>(at)], statuses[static_cast<std::size_t>(at)]);
    }
    // After a completion the list is tested again before the clock is read, so messages already
    // there are taken even when `until` has passed.
    if (count > 0 || until == unbounded) {
      continue;
    }
    if (Clock::now() >= until) {
      for (std::size_t at = 0; at < requests.size(); ++at) {
        MPI_Request &request = requests[at];
        if (request == MPI_REQUEST_NULL) {
          continue;
        }
        MPI_Cancel(&request);
        int done = 0;
        MPI_Status status;
        MPI_Test(&request, &done, &status);
        // Starts as 1 so that a request that is not done, whose status was never filled in, does
        // not reach on_each.
        int cancelled = 1;
        if (done != 0) {
          MPI_Test_cancelled(&status, &cancelled);
        } else {
          MPI_Request_free(&request);
        }
        if (cancelled == 0 && on_each) {
          on_each(static_cast<int>(at), status);
        }
      }
      return false;
    }
    // A yield at first, so that a quick answer is timed as it is, then a sleep, so that a wait
    // on a broken pair does not take a CPU from the nodes beside it.
    if (Clock::now() - since < std::chrono::milliseconds(10)) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  return true;
}

Clock::time_point bounded_wait(Clock::time_point wanted, std::int64_t margin_us) {
  const std::int64_t left = deadline_left_us();
  if (left > std::int64_t{1} << 60) {
    return wanted;
  }
  // With 5 s left and a margin of 1 s, the wait ends 4 s from now at the latest. With less left
  // than the margin the time is already past, and await still tests once before it gives up.
  return std::min(wanted, Clock::now() + std::chrono::microseconds(left - margin_us));
}
