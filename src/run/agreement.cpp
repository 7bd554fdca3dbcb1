// Step 2: the nodes' agreement on what they read, in one collective.
#include "run/agreement.hpp"

#include "core/exit_status.hpp"
#include "core/waiting.hpp"
#include "node/end_node.hpp"
#include "node/streams.hpp"
#include "node/watch.hpp"

#include <mpi.h>

namespace {

struct KeyRank {
  long key;
  int rank;
};
static_assert(sizeof(long) >= sizeof(std::int64_t), "MPI_LONG_INT must hold a key");

// The pairs of the reduction: MAXLOC gives each pair's largest key and, on ties, the lowest rank
// that had it; a pair of a key's negation gives the smallest.
enum Pair : std::uint8_t {
  highest_n,
  lowest_n,
  most_options,
  fewest_options,
  most_about, // --help and --version, which need no N
  fewest_about,
  worst_problem,
  pairs
};

// What is wrong with what this node read beside N, the worst of it, and what it is with.
struct Trouble {
  Problem problem = Problem::none;
  std::string_view text;
  int error = 0;
};

Trouble trouble_of(const Startup &start) {
  const CommandLine &command = start.command;
  switch (command.problem) {
  case OptionProblem::unknown:
    return {Problem::unknown_option, command.problem_text};
  case OptionProblem::takes_none:
    return {Problem::takes_none, command.problem_text};
  case OptionProblem::needs_value:
    return {Problem::needs_value, command.problem_text};
  case OptionProblem::bad_timeout:
    return {Problem::bad_timeout, command.problem_text};
  case OptionProblem::none:
    break;
  }
  if (start.report_error != 0) {
    return {Problem::report_refused, command.report, start.report_error};
  }
  if (command.timeout < 0 && parse_timeout(start.timeout_text) < 0) {
    return {Problem::bad_environment_timeout, start.timeout_text};
  }
  return {};
}

// Returns the refusal's line for what the nodes read, or an empty one when the run goes on.
Line refusal(const KeyRank (&readings)[pairs], const Trouble &mine, const RunRecord &run) {
  const auto node = [&run](int rank) {
    return NodeName{rank, rank < static_cast<int>(run.facts.size())
                              ? text_of(run.facts[static_cast<std::size_t>(rank)].host)
                              : std::string_view()};
  };
  const NodeName me = identity();
  if (const auto problem = static_cast<Problem>(readings[worst_problem].key);
      problem != Problem::none) {
    const int who = readings[worst_problem].rank;
    return problem_message(me, node(who), problem, who == me.number ? mine.text : "", mine.error);
  }
  const std::int64_t most = readings[most_options].key;
  const std::int64_t fewest = -readings[fewest_options].key;
  const Line options_line = options_disagreement_message(
      me, node(readings[fewest_options].rank), fewest, node(readings[most_options].rank), most);
  if (readings[most_about].key != -readings[fewest_about].key) {
    return options_line;
  }
  if (readings[most_about].key > 0) {
    return most != fewest ? options_line : Line();
  }
  const std::int64_t highest = readings[highest_n].key;
  const std::int64_t lowest = -readings[lowest_n].key;
  if (highest != lowest) {
    return disagreement_message(me, node(readings[lowest_n].rank), argument_from_key(lowest),
                                node(readings[highest_n].rank), argument_from_key(highest));
  }
  if (Line line = argument_message(me, argument_from_key(highest).status); !line.empty()) {
    return line;
  }
  return most != fewest ? options_line : Line();
}

} // namespace

std::optional<int> agree_on_reading(const Startup &start, RunRecord &run) {
  const Trouble mine = trouble_of(start);
  const long key = argument_key(start.argument);
  const long options = options_key(start.command);
  const long about = (start.command.help ? 2 : 0) + (start.command.version ? 1 : 0);
  KeyRank readings[pairs] = {{key, run.rank},
                             {-key, run.rank},
                             {options, run.rank},
                             {-options, run.rank},
                             {about, run.rank},
                             {-about, run.rank},
                             {static_cast<long>(mine.problem), run.rank}};
  set_waiting(waiting_text(Step::agreement, run.rank == 0).view());
  MPI_Allreduce(MPI_IN_PLACE, readings, pairs, MPI_LONG_INT, MPI_MAXLOC, MPI_COMM_WORLD);
  // What comes next, until the gather: the node's own announcement and sum (a blocked output, a
  // stopped node, or a sum that a busy machine slows, are what a deadline finds there).
  set_waiting(waiting_text(Step::own_block, run.rank == 0).view());
  const Line line = refusal(readings, mine, run);
  if (line.empty()) {
    run.argument = start.argument;
    run.reach(Stage::gather, microseconds_since_start());
    return std::nullopt;
  }
  if (run.rank == 0) {
    say(line);
  }
  return exit_bad_argument;
}
