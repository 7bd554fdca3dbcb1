// --pairs: the plans, the exchanges, and the verdict.
#include "run/pairs.hpp"

#include "core/options.hpp"
#include "core/waiting.hpp"
#include "node/end_node.hpp"
#include "node/streams.hpp"
#include "node/watch.hpp"
#include "run/exchange.hpp"
#include "run/pair_words.hpp"
#include "run/tags.hpp"

#include <algorithm>

namespace {

// How long each of node 0's words (the plans, the verdict) and the nodes' answers may take.
constexpr auto word_wait = std::chrono::seconds(2);

[[noreturn]] void end_broken(std::int64_t unheard_seconds) {
  end_node(Cause::broken_pairs, static_cast<int>(unheard_seconds));
}

Clock::time_point within(Clock::time_point wanted) {
  return bounded_wait(wanted, pairs_margin_us(deadline_seconds()));
}

} // namespace

void check_every_pair(RunRecord &run, bool pairs) {
  const auto wait = std::chrono::seconds(pairs_wait_seconds(deadline_seconds()));
  if (!pairs && run.rank != 0) {
    run.reach(Stage::agreement, microseconds_since_start());
    return;
  }
  set_waiting(waiting_text(Step::pairs, run.rank == 0).view());
  const std::vector<std::string_view> hosts = hosts_of(run.facts);
  const auto given_pairs = [&run](std::size_t rank) {
    return options_from_key(run.facts[rank].options).pairs;
  };
  std::vector<NodePair> planned;
  std::vector<int> mine;
  // Node 0's budget for the check, which every node keeps from its plan on: the exchange, and
  // each word after it.
  PairBudget budget = pair_budget(std::chrono::microseconds(wait).count(),
                                  deadline_left_us() - pairs_margin_us(deadline_seconds()));
  bool runs = pairs;
  if (run.rank == 0) {
    for (std::size_t rank = 0; rank < hosts.size(); ++rank) {
      runs = runs && (hosts[rank].empty() || given_pairs(rank));
    }
    planned = runs ? plan_pairs(hosts) : planned;
    std::vector<std::vector<int>> plan_of(hosts.size());
    for (const NodePair &pair : planned) {
      plan_of[static_cast<std::size_t>(pair.first)].push_back(pair.second + 1);
      plan_of[static_cast<std::size_t>(pair.second)].push_back(-(pair.first + 1));
    }
    mine = plan_of[0];
    // Not waited for: a plan to a node that cannot be reached would hold node 0 where the wait
    // has not begun. Its first word is its length, or -1: no pair is tested in this run; then
    // the exchange's and a word's milliseconds.
    for (std::size_t rank = 1; rank < hosts.size(); ++rank) {
      if (!hosts[rank].empty() && given_pairs(rank)) {
        std::vector<int> &plan = plan_of[rank];
        plan.insert(plan.begin(), {runs ? static_cast<int>(plan.size()) : -1,
                                   static_cast<int>(budget.exchange_us / 1000),
                                   static_cast<int>(budget.word_us / 1000)});
        send_kept(plan, static_cast<int>(rank), plan_tag, nullptr);
      }
    }
  } else {
    // Node 0 may spend a third of the time left on another node's facts before it plans.
    auto [words, from] =
        receive(0, plan_tag, 2 * run.num_nodes + 3, within(Clock::now() + wait + word_wait));
    if (from < 0) {
      end_broken(wait.count());
    }
    runs = words.front() >= 0;
    budget = {std::int64_t{words[1]} * 1000, std::int64_t{words[2]} * 1000};
    mine.assign(words.begin() + 3, words.begin() + 3 + std::max(words.front(), 0));
  }
  if (!runs) {
    set_waiting("");
    run.reach(Stage::agreement, microseconds_since_start());
    return;
  }
  const auto word = std::chrono::microseconds(budget.word_us);
  const auto exchanged_by = Clock::now() + std::chrono::microseconds(budget.exchange_us);
  const std::vector<int> seen = exchange_with(mine, exchanged_by, exchanged_by + word / 2);
  const std::int64_t seconds =
      std::max<std::int64_t>((budget.exchange_us + 500'000) / 1'000'000, 1);
  if (run.rank != 0) {
    std::vector<MPI_Request> said;
    send_kept(seen, 0, pair_results_tag, &said);
    const auto [verdict, from] = receive(0, pair_verdict_tag, 1, within(exchanged_by + 3 * word));
    if (from < 0 || verdict.front() != 1) {
      end_broken(from < 0 ? seconds : 0);
    }
    await(said, unbounded); // node 0 has it: its verdict counts every pair
    set_waiting("");
    run.reach(Stage::agreement, microseconds_since_start());
    return;
  }
  std::vector<bool> answered;
  run.pairs = outcomes_of(planned, seen, hosts, exchanged_by + 2 * word, answered);
  run.pairs_checked = true;
  run.pair_waits.exchange = seconds;
  run.pair_waits.word = std::max<std::int64_t>((budget.word_us * 2 + 500'000) / 1'000'000, 1);
  run.reach(Stage::agreement, microseconds_since_start());
  const bool passed = std::all_of(run.pairs.begin(), run.pairs.end(),
                                  [](const PairOutcome &o) { return o.passed; }) &&
                      std::find(hosts.begin(), hosts.end(), std::string_view()) == hosts.end();
  for (const Line &line : failed_pair_lines(identity(), run.pairs, hosts, run.pair_waits)) {
    say(line);
  }
  // The verdict is waited for where a node answered (so that it hears it before node 0 ends),
  // and left to MPI for a node that did not, which may never take it.
  std::vector<MPI_Request> sends;
  for (std::size_t rank = 1; rank < hosts.size(); ++rank) {
    if (!hosts[rank].empty()) {
      send_kept({passed ? 1 : 0}, static_cast<int>(rank), pair_verdict_tag,
                answered[rank] ? &sends : nullptr);
    }
  }
  await(sends, Clock::now() + word);
  if (!passed) {
    end_broken(0);
  }
  set_waiting("");
}
