// --pairs: this node's exchanges with its partners.
#include "run/exchange.hpp"

#include "core/pair_plan.hpp"
#include "run/tags.hpp"

#include <algorithm>
#include <deque>

namespace {

// One partner's exchange. Kept to the end of the process: a peer that never answered may still
// write into it, and a node whose check failed ends without MPI's shut-down.
struct Exchange {
  int partner = -1;
  bool starts = false;
  // Rounds finished so far; the exchange is done when this reaches pair_rounds.
  int round = 0;
  int ping = 0;
  int pong = 0;
  MPI_Request send = MPI_REQUEST_NULL;
  Clock::time_point sent;
  std::vector<std::int64_t> trips;
};
// A deque, since adding at its end leaves earlier elements where they are: MPI holds the addresses
// of their ping and pong while requests are pending.
std::deque<Exchange> exchanges;

// Begins one round. Either side ends up with a single receive to watch: the starter's for the
// pong, the answerer's for the ping. The answerer's own send waits until that ping is in.
void post(Exchange &e, MPI_Request &receive) {
  if (e.starts) {
    e.ping = e.round;
    e.sent = Clock::now();
    MPI_Isend(&e.ping, 1, MPI_INT, e.partner, ping_tag, MPI_COMM_WORLD, &e.send);
    MPI_Irecv(&e.pong, 1, MPI_INT, e.partner, pong_tag, MPI_COMM_WORLD, &receive);
  } else {
    MPI_Irecv(&e.ping, 1, MPI_INT, e.partner, ping_tag, MPI_COMM_WORLD, &receive);
  }
}

} // namespace

std::vector<int> exchange_with(const std::vector<int> &partners, Clock::time_point until,
                               Clock::time_point sends_until) {
  const std::size_t first = exchanges.size();
  std::vector<MPI_Request> receives(partners.size(), MPI_REQUEST_NULL);
  for (std::size_t at = 0; at < partners.size(); ++at) {
    Exchange &e = exchanges.emplace_back();
    // The shift by one lets rank 0 carry a sign: 4 starts a pair with rank 3, and -1 answers rank
    // 0.
    e.partner = partners[at] > 0 ? partners[at] - 1 : -partners[at] - 1;
    e.starts = partners[at] > 0;
    post(e, receives[at]);
  }
  await(receives, until, [&](int index, const MPI_Status & /*status*/) {
    Exchange &e = exchanges[first + static_cast<std::size_t>(index)];
    MPI_Wait(&e.send, MPI_STATUS_IGNORE); // the last send, long delivered: its partner answered
    if (e.starts) {
      e.trips.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - e.sent).count());
    } else {
      // The answer goes out from its own field, because the next ping may be received into e.ping
      // while this send is still pending.
      e.pong = e.ping;
      MPI_Isend(&e.pong, 1, MPI_INT, e.partner, pong_tag, MPI_COMM_WORLD, &e.send);
    }
    if (++e.round < pair_rounds) {
      post(e, receives[static_cast<std::size_t>(index)]);
    }
  });
  std::vector<MPI_Request> last_sends;
  std::vector<int> seen = {0};
  for (std::size_t at = first; at < exchanges.size(); ++at) {
    Exchange &e = exchanges[at];
    const bool done = e.round == pair_rounds;
    // Only an answerer's last pong can still be pending here, as the starter's sends were
    // completed in the callback. Unfinished exchanges are left out, since their peer may never
    // take the message.
    if (done && e.send != MPI_REQUEST_NULL) {
      last_sends.push_back(e.send);
    }
    if (e.starts) {
      std::sort(e.trips.begin(), e.trips.end());
      // With trips of 10, 20, 30 and 40 the element at index 2, 30, is taken. The cap makes the
      // value fit the int it travels as.
      const std::int64_t trip =
          done ? std::min<std::int64_t>(e.trips[e.trips.size() / 2], 2147483647) : -1;
      // Partner 3 done in 42 microseconds and partner 5 failed give {2, 3, 1, 42, 5, 0, -1}.
      seen.insert(seen.end(), {e.partner, done ? 1 : 0, static_cast<int>(trip)});
      ++seen[0];
    }
  }
  await(last_sends, sends_until);
  return seen;
}
