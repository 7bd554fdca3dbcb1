// The nodes' agreement on what they read, in one collective.
#include "guards/agreement.hpp"

#include "guards/end_node.hpp"
#include "guards/exit_status.hpp"
#include "guards/say.hpp"

#include <mpi.h>

namespace {

struct KeyRank {
  long key;
  int rank;
};
static_assert(sizeof(long) >= sizeof(std::int64_t), "MPI_LONG_INT must hold a key");

// The pairs of the reduction: MAXLOC gives each pair's largest key and, on ties, the lowest rank
// that had it; a pair of a key's negation gives the smallest.
enum Pair { highest_n, lowest_n, most_options, fewest_options, worst_problem, pairs };

// Returns the refusal's line for what the nodes read, or an empty one when the run goes on.
Line refusal(const KeyRank (&readings)[pairs], const Reading &mine, const NodeName &me,
             const std::vector<std::string_view> &hosts) {
  const auto node = [&hosts](int rank) {
    return NodeName{rank, rank < static_cast<int>(hosts.size())
                              ? hosts[static_cast<std::size_t>(rank)]
                              : std::string_view()};
  };
  if (const auto problem = static_cast<Problem>(readings[worst_problem].key);
      problem != Problem::none) {
    const int who = readings[worst_problem].rank;
    return problem_message(me, node(who), problem, who == me.number ? mine.problem_text : "",
                           mine.error);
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
  if (readings[most_options].key != -readings[fewest_options].key) {
    return options_disagreement_message(
        me, node(readings[fewest_options].rank), -readings[fewest_options].key,
        node(readings[most_options].rank), readings[most_options].key);
  }
  return {};
}

} // namespace

std::optional<int> agree_on_reading(const Reading &mine, const NodeName &me,
                                    const std::vector<std::string_view> &hosts) {
  const long key = argument_key(mine.argument);
  KeyRank readings[pairs] = {{key, me.number},
                             {-key, me.number},
                             {mine.options, me.number},
                             {-mine.options, me.number},
                             {static_cast<long>(mine.problem), me.number}};
  set_waiting(", waiting for the other nodes to agree on N");
  MPI_Allreduce(MPI_IN_PLACE, readings, pairs, MPI_LONG_INT, MPI_MAXLOC, MPI_COMM_WORLD);
  // What comes next, until the gather: the node's own announcement and sum (a blocked output, a
  // stopped node, or a sum that a busy machine slows, are what a deadline finds there).
  set_waiting(", announcing and adding its own block");
  const Line line = refusal(readings, mine, me, hosts);
  if (line.empty()) {
    return std::nullopt;
  }
  if (me.number == 0) {
    say(line);
  }
  return exit_bad_argument;
}
