// --pairs: the words of the check, node to node, each wait bounded.
#include "run/pair_words.hpp"

#include "run/tags.hpp"

#include <algorithm>
#include <deque>
#include <map>

namespace {

// Buffers of sends that may never complete (their peer gone), kept to the end of the process.
std::deque<std::vector<int>> kept;

} // namespace

void send_kept(std::vector<int> words, int to, int tag, std::vector<MPI_Request> *waited) {
  // Growing the deque does not move the vectors already in it, so the data of earlier sends stays
  // valid for MPI.
  std::vector<int> &buffer = kept.emplace_back(std::move(words));
  MPI_Request sent = MPI_REQUEST_NULL;
  MPI_Isend(buffer.data(), static_cast<int>(buffer.size()), MPI_INT, to, tag, MPI_COMM_WORLD,
            &sent);
  if (waited != nullptr) {
    waited->push_back(sent);
  } else {
    // Freeing the request lets the send go on but gives up any way to learn that it completed, so
    // its buffer can never be reused or released.
    MPI_Request_free(&sent);
  }
}

std::pair<std::vector<int>, int> receive(int source, int tag, int count, Clock::time_point until) {
  std::vector<int> words(static_cast<std::size_t>(count));
  std::vector<MPI_Request> request(1, MPI_REQUEST_NULL);
  // Stays -1 unless the callback runs. A message shorter than `count` leaves zeros at the end of
  // `words`.
  int from = -1;
  MPI_Irecv(words.data(), count, MPI_INT, source, tag, MPI_COMM_WORLD, request.data());
  await(request, until, [&from](int, const MPI_Status &status) { from = status.MPI_SOURCE; });
  return {std::move(words), from};
}

std::vector<PairOutcome> outcomes_of(const std::vector<NodePair> &planned,
                                     const std::vector<int> &mine,
                                     const std::vector<std::string_view> &hosts,
                                     Clock::time_point until, std::vector<bool> &answered) {
  std::map<std::pair<int, int>, PairOutcome> outcome_of;
  for (const NodePair &pair : planned) {
    // Each planned pair starts as not passed, with no round trip, until its starter's word says
    // otherwise. The map also puts the outcomes in order of rank.
    outcome_of[{pair.first, pair.second}] = {pair, false, -1};
  }
  const auto record = [&outcome_of](int from, const std::vector<int> &words) {
    const auto count = static_cast<std::size_t>(words.front());
    // The count ends the loop before the unused tail of a received buffer: with 4 hosts the buffer
    // has 13 ints, and a count of 2 reads the entries at 1 and 4 only.
    for (std::size_t at = 1; at + 2 < words.size() && at < 1 + 3 * count; at += 3) {
      // The key has the lower rank first, so node 3 reporting on node 1 looks up {1, 3}. An entry
      // for a pair that was not planned is ignored.
      const auto found = outcome_of.find(std::minmax(from, words[at]));
      if (found != outcome_of.end()) {
        found->second.passed = words[at + 1] == 1;
        found->second.round_trip_us = words[at + 2];
      }
    }
  };
  record(0, mine);
  answered.assign(hosts.size(), true);
  std::size_t waiting = 0;
  for (std::size_t rank = 1; rank < hosts.size(); ++rank) {
    // A node with an empty host was sent no plan, so no word is expected from it. Marking it as
    // answered makes a planned pair it would start known and not passed.
    answered[rank] = hosts[rank].empty();
    waiting += answered[rank] ? 0U : 1U;
  }
  for (; waiting > 0; --waiting) {
    // Room for the count and three ints for each node; a longer message would be a truncation
    // error in MPI. All the receives share one `until`, so the whole loop is bounded, and the
    // first to time out ends it.
    auto [words, from] =
        receive(MPI_ANY_SOURCE, pair_results_tag, 3 * static_cast<int>(hosts.size()) + 1, until);
    if (from < 0) {
      break;
    }
    record(from, words);
    answered[static_cast<std::size_t>(from)] = true;
  }
  // A pair whose first node's word did not come is not known: not passed, and not failed either.
  std::vector<PairOutcome> outcomes;
  outcomes.reserve(outcome_of.size());
  for (auto [key, outcome] : outcome_of) {
    outcome.known = answered[static_cast<std::size_t>(outcome.pair.first)];
    outcomes.push_back(outcome);
  }
  return outcomes;
}
