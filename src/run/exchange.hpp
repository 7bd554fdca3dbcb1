#pragma once
// --pairs: this node's exchanges with its partners, point to point and non-blocking.

#include "run/wait.hpp"

#include <vector>

/// Runs this node's exchanges with `partners` (a positive entry a pair it starts, partner + 1; a
/// negative one a pair it answers, -(partner + 1)): pair_rounds pings from each pair's first node,
/// each answered, until all are done or `until` has passed, and the last sends delivered within
/// `sends_until`. Returns what this node saw of the pairs it starts, as it tells node 0: a count,
/// then for each its partner, 1 or 0 for done or not, and its median round trip in microseconds
/// (-1 where it failed). What is still pending is left to the end of the process.
std::vector<int> exchange_with(const std::vector<int> &partners, Clock::time_point until,
                               Clock::time_point sends_until);
