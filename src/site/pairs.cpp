// --pairs: the exchanges, point to point and bounded, and the verdict.
#include "site/pairs.hpp"

#include "guards/end_node.hpp"
#include "guards/say.hpp"
#include "guards/tags.hpp"
#include "site/options.hpp"
#include "site/result_file.hpp"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How long each of node 0's words (the plans, the verdict) and the nodes' answers may take.
constexpr auto word_wait = std::chrono::seconds(2);

// Buffers of sends that may never complete (their peer gone): kept to the end of the process,
// which, once a pair has failed, ends without shutting MPI down.
std::deque<std::vector<int>> kept_buffers;

std::vector<int> &kept(std::vector<int> words) {
  return kept_buffers.emplace_back(std::move(words));
}

// Between two polls: a yield at first, so that a quick answer is timed as it is, then a sleep,
// so that a wait on a broken pair does not take a CPU from the nodes beside it.
void pause_after(Clock::time_point since) {
  if (Clock::now() - since < std::chrono::milliseconds(10)) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// Polls `requests` until all are complete or `until` has passed; true when all are.
bool wait_until(std::vector<MPI_Request> &requests, Clock::time_point until) {
  const auto since = Clock::now();
  for (;;) {
    int done = 0;
    MPI_Testall(static_cast<int>(requests.size()), requests.data(), &done, MPI_STATUSES_IGNORE);
    if (done != 0) {
      return true;
    }
    if (Clock::now() >= until) {
      return false;
    }
    pause_after(since);
  }
}

// Cancels a receive that has not matched: cancelled at once, and complete. True when it was
// cancelled, false when a message matched it first (and is in its buffer, `status` its own).
bool cancel_receive(MPI_Request &request, MPI_Status &status) {
  MPI_Cancel(&request);
  MPI_Wait(&request, &status);
  int cancelled = 0;
  MPI_Test_cancelled(&status, &cancelled);
  return cancelled != 0;
}

// One receive of up to `count` ints from `source` (MPI_ANY_SOURCE: any) within `until`, and the
// rank it came from; nothing when none came.
std::optional<std::pair<std::vector<int>, int>> receive(int source, int tag, int count,
                                                        Clock::time_point until) {
  std::vector<int> words(static_cast<std::size_t>(count));
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Status status;
  MPI_Irecv(words.data(), count, MPI_INT, source, tag, MPI_COMM_WORLD, &request);
  const auto since = Clock::now();
  for (int arrived = 0; arrived == 0; pause_after(since)) {
    MPI_Test(&request, &arrived, &status);
    if (arrived == 0 && Clock::now() >= until) {
      if (cancel_receive(request, status)) {
        return std::nullopt;
      }
      break;
    }
  }
  return std::pair{std::move(words), status.MPI_SOURCE};
}

// One partner's exchange: `pair_rounds` pings from the pair's first node, each answered.
struct Exchange {
  int partner = -1;
  bool starts = false;
  int round = 0;
  bool done = false;
  int ping = 0;
  int pong = 0;
  MPI_Request send = MPI_REQUEST_NULL;
  MPI_Request recv = MPI_REQUEST_NULL;
  Clock::time_point sent;
  std::vector<std::int64_t> trips;
};

// The exchanges, kept to the end of the process for the same reason as kept_buffers.
std::vector<Exchange> exchanges;

void ping(Exchange &e) {
  e.ping = e.round;
  e.sent = Clock::now();
  MPI_Isend(&e.ping, 1, MPI_INT, e.partner, ping_tag, MPI_COMM_WORLD, &e.send);
  MPI_Irecv(&e.pong, 1, MPI_INT, e.partner, pong_tag, MPI_COMM_WORLD, &e.recv);
}

// Runs every exchange until each is done or `until` has passed; a receive still waiting then is
// cancelled.
void exchange_all(Clock::time_point until) {
  const auto started = Clock::now();
  for (Exchange &e : exchanges) {
    if (e.starts) {
      ping(e);
    } else {
      MPI_Irecv(&e.ping, 1, MPI_INT, e.partner, ping_tag, MPI_COMM_WORLD, &e.recv);
    }
  }
  for (bool pending = !exchanges.empty(); pending && Clock::now() < until;) {
    pending = false;
    bool moved = false;
    for (Exchange &e : exchanges) {
      int arrived = 0;
      if (!e.done) {
        MPI_Test(&e.recv, &arrived, MPI_STATUS_IGNORE);
      }
      pending = pending || (!e.done && arrived == 0);
      if (arrived == 0) {
        continue;
      }
      moved = true;
      MPI_Wait(&e.send, MPI_STATUS_IGNORE); // the last send, long delivered: its partner answered
      if (e.starts) {
        e.trips.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - e.sent).count());
      } else {
        e.pong = e.ping;
        MPI_Isend(&e.pong, 1, MPI_INT, e.partner, pong_tag, MPI_COMM_WORLD, &e.send);
      }
      if (++e.round == pair_rounds) {
        e.done = true;
      } else if (e.starts) {
        ping(e);
      } else {
        MPI_Irecv(&e.ping, 1, MPI_INT, e.partner, ping_tag, MPI_COMM_WORLD, &e.recv);
      }
      pending = pending || !e.done;
    }
    if (!moved) {
      pause_after(started);
    }
  }
  for (Exchange &e : exchanges) {
    MPI_Status status;
    if (!e.done && e.recv != MPI_REQUEST_NULL && !cancel_receive(e.recv, status)) {
      e.recv = MPI_REQUEST_NULL; // a last message that came as the wait ended: still a failure
    }
  }
}

std::int64_t median(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// What this node saw of the pairs it starts, as it tells node 0: a count, then for each its
// partner, 1 or 0 for done or not, and its median round trip in microseconds.
std::vector<int> what_i_saw() {
  std::vector<int> words = {0};
  for (const Exchange &e : exchanges) {
    if (e.starts) {
      const std::int64_t trip = e.done ? std::min<std::int64_t>(median(e.trips), 2147483647) : -1;
      words.insert(words.end(), {e.partner, e.done ? 1 : 0, static_cast<int>(trip)});
      ++words[0];
    }
  }
  return words;
}

[[noreturn]] void end_broken(std::int64_t unheard_seconds) {
  end_node(Cause::broken_pairs, static_cast<int>(unheard_seconds));
}

// Node 0: the plans, sent to the nodes given --pairs; whether the check runs (every node that
// came was given --pairs); node 0's own partners.
struct Planned {
  bool runs = false;
  std::vector<NodePair> pairs;
  std::vector<int> mine;
};

Planned send_plans(bool pairs, const std::vector<NodeFacts> &all,
                   const std::vector<std::string_view> &hosts) {
  Planned planned;
  planned.runs = pairs;
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    planned.runs =
        planned.runs && (hosts[rank].empty() || options_from_key(all[rank].options).pairs);
  }
  if (planned.runs) {
    planned.pairs = plan_pairs(hosts);
  }
  // A positive entry is a pair its node starts (partner + 1), a negative one a pair it answers.
  std::vector<std::vector<int>> plan_of(all.size());
  for (const NodePair &pair : planned.pairs) {
    plan_of[static_cast<std::size_t>(pair.first)].push_back(pair.second + 1);
    plan_of[static_cast<std::size_t>(pair.second)].push_back(-(pair.first + 1));
  }
  planned.mine = plan_of[0];
  // Not waited for: a plan to a node that cannot be reached would hold node 0 where the wait
  // has not begun; MPI moves the others while node 0 exchanges, and each node bounds its own
  // wait for its plan.
  for (std::size_t rank = 1; rank < all.size(); ++rank) {
    if (hosts[rank].empty() || !options_from_key(all[rank].options).pairs) {
      continue;
    }
    // Its first word is its length, or -1: no pair is tested in this run.
    std::vector<int> &plan = plan_of[rank];
    plan.insert(plan.begin(), planned.runs ? static_cast<int>(plan.size()) : -1);
    std::vector<int> &words = kept(std::move(plan));
    MPI_Request sent = MPI_REQUEST_NULL;
    MPI_Isend(words.data(), static_cast<int>(words.size()), MPI_INT, static_cast<int>(rank),
              plan_tag, MPI_COMM_WORLD, &sent);
    MPI_Request_free(&sent);
  }
  return planned;
}

// Node 0: every pair's outcome, from its own exchanges and every other starter's word.
std::vector<PairOutcome> gather_outcomes(const Planned &planned,
                                         const std::vector<std::string_view> &hosts,
                                         Clock::time_point until, std::vector<bool> &answered) {
  std::map<std::pair<int, int>, PairOutcome> outcome_of;
  for (const NodePair &pair : planned.pairs) {
    outcome_of[{pair.first, pair.second}] = {pair, false, -1};
  }
  const auto record = [&outcome_of](int from, const std::vector<int> &words) {
    const auto count = static_cast<std::size_t>(words.front());
    for (std::size_t at = 1; at + 2 < words.size() && at < 1 + 3 * count; at += 3) {
      const int partner = words[at];
      const auto found = outcome_of.find({std::min(from, partner), std::max(from, partner)});
      if (found != outcome_of.end()) {
        found->second.passed = words[at + 1] == 1;
        found->second.round_trip_us = words[at + 2];
      }
    }
  };
  record(0, what_i_saw());
  // Every node that was sent a plan answers, whether it starts a pair or not.
  answered.assign(hosts.size(), false);
  answered[0] = true;
  std::size_t waiting = 0;
  for (std::size_t rank = 1; rank < hosts.size(); ++rank) {
    answered[rank] = hosts[rank].empty();
    if (!answered[rank]) {
      ++waiting;
    }
  }
  const int longest = 3 * static_cast<int>(hosts.size()) + 1;
  for (; waiting > 0; --waiting) {
    const auto words = receive(MPI_ANY_SOURCE, pair_results_tag, longest, until);
    if (!words) {
      break;
    }
    record(words->second, words->first);
    answered[static_cast<std::size_t>(words->second)] = true;
  }
  std::vector<PairOutcome> outcomes;
  outcomes.reserve(outcome_of.size() + hosts.size());
  for (const auto &[key, outcome] : outcome_of) {
    outcomes.push_back(outcome);
  }
  // A node never heard from, or whose answer did not come, failed its exchange with node 0.
  for (std::size_t rank = 0; rank < hosts.size(); ++rank) {
    if (hosts[rank].empty() || !answered[rank]) {
      outcomes.push_back({{0, static_cast<int>(rank)}, false, -1});
    }
  }
  return outcomes;
}

} // namespace

std::vector<PairOutcome> check_every_pair(bool pairs, const std::vector<NodeFacts> &all,
                                          int my_rank, int num_nodes, std::int64_t wait_seconds) {
  if (!pairs && my_rank != 0) {
    return {};
  }
  set_waiting(", waiting in the check of every pair");
  const auto wait = std::chrono::seconds(wait_seconds);
  std::vector<int> mine;
  Planned planned;
  const std::vector<std::string_view> hosts = hosts_of(all);
  if (my_rank == 0) {
    planned = send_plans(pairs, all, hosts);
    if (!planned.runs) {
      set_waiting("");
      return {};
    }
    mine = planned.mine;
  } else {
    // Node 0 may spend the whole wait on another node's facts before it plans.
    const auto plan = receive(0, plan_tag, 2 * num_nodes + 1, Clock::now() + wait + word_wait);
    if (!plan) {
      end_broken(wait_seconds);
    }
    const std::vector<int> &words = plan->first;
    if (words.front() < 0) {
      set_waiting("");
      return {};
    }
    mine.assign(words.begin() + 1, words.begin() + 1 + words.front());
  }
  for (const int entry : mine) {
    Exchange &e = exchanges.emplace_back();
    e.partner = entry > 0 ? entry - 1 : -entry - 1;
    e.starts = entry > 0;
  }
  const auto exchanged_by = Clock::now() + wait;
  exchange_all(exchanged_by);
  std::vector<MPI_Request> last_sends;
  for (const Exchange &e : exchanges) {
    if (e.done) {
      last_sends.push_back(e.send);
    }
  }
  wait_until(last_sends, exchanged_by + word_wait);
  if (my_rank != 0) {
    std::vector<int> &words = kept(what_i_saw());
    MPI_Request sent = MPI_REQUEST_NULL;
    MPI_Isend(words.data(), static_cast<int>(words.size()), MPI_INT, 0, pair_results_tag,
              MPI_COMM_WORLD, &sent);
    const auto verdict = receive(0, pair_verdict_tag, 1, exchanged_by + 2 * word_wait);
    if (!verdict) {
      end_broken(wait_seconds);
    }
    if (verdict->first.front() != 1) {
      end_broken(0);
    }
    MPI_Wait(&sent, MPI_STATUS_IGNORE); // node 0 has it: its verdict counts every pair
    set_waiting("");
    return {};
  }
  std::vector<bool> answered;
  std::vector<PairOutcome> outcomes =
      gather_outcomes(planned, hosts, exchanged_by + word_wait, answered);
  const bool passed =
      std::all_of(outcomes.begin(), outcomes.end(), [](const PairOutcome &o) { return o.passed; });
  report_pairs(outcomes);
  if (!passed) {
    for (const Line &line : failed_pair_lines(identity(), outcomes, hosts, wait_seconds)) {
      say(line);
    }
  }
  std::vector<int> &verdict = kept({passed ? 1 : 0});
  std::vector<MPI_Request> sends;
  // The verdict is waited for where a node answered (so that it hears it before node 0 ends),
  // and left to MPI for a node that did not, which may never take it.
  for (int rank = 1; rank < num_nodes; ++rank) {
    if (hosts[static_cast<std::size_t>(rank)].empty()) {
      continue;
    }
    MPI_Request sent = MPI_REQUEST_NULL;
    MPI_Isend(verdict.data(), 1, MPI_INT, rank, pair_verdict_tag, MPI_COMM_WORLD, &sent);
    if (answered[static_cast<std::size_t>(rank)]) {
      sends.push_back(sent);
    } else {
      MPI_Request_free(&sent);
    }
  }
  wait_until(sends, Clock::now() + word_wait);
  if (!passed) {
    end_broken(0);
  }
  set_waiting("");
  return outcomes;
}
