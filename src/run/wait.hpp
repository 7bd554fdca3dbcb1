#pragma once
// The one way range_sum waits for MPI: requests posted, waited for until a time, what is still
// pending then given up.

#include <mpi.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

using Clock = std::chrono::steady_clock;

/// No time at all to wait for: MPI's own wait, which only the deadline ends, from outside.
constexpr Clock::time_point unbounded = Clock::time_point::max();

/// Waits until every request of `requests` (posted by the caller) is complete, or `until` has
/// passed, calling `on_each(index, status)` as each completes (it may post a new request in its
/// place, which is then waited for too). With `until` unbounded it waits in MPI_Waitsome;
/// otherwise it tests (MPI_Testsome), yielding the CPU between tests, and at `until` cancels what
/// is still pending: a receive that has matched nothing is cancelled at once, one whose message
/// came first completes with it (and on_each is called), and a send is left to MPI (its buffer
/// must outlive the process). Returns whether every request completed.
bool await(std::vector<MPI_Request> &requests, Clock::time_point until,
           const std::function<void(int, const MPI_Status &)> &on_each = {});

/// `wanted`, but no later than `margin_us` before the node's deadline.
Clock::time_point bounded_wait(Clock::time_point wanted, std::int64_t margin_us);
