// The nodes' agreement on N and on the deadline's validity, in one collective.
#include "guards/agreement.hpp"

#include "guards/exit_status.hpp"
#include "guards/messages.hpp"
#include "guards/say.hpp"

#include <mpi.h>

namespace {

struct KeyRank {
  long key;
  int rank;
};
static_assert(sizeof(long) >= sizeof(std::int64_t), "MPI_LONG_INT must hold an argument key");

// Returns the refusal's line for what the nodes read, or an empty one when the run goes on.
// MAXLOC over (key, -key) gave the largest and the smallest reading and, on ties, the lowest
// rank with each; the third pair holds the lowest rank whose RANGE_SUM_TIMEOUT was refused.
Line refusal(const KeyRank (&readings)[3], const char *my_timeout_text) {
  const std::int64_t highest = readings[0].key;
  const std::int64_t lowest = -readings[1].key;
  if (highest != lowest) {
    return disagreement_message(readings[1].rank, argument_from_key(lowest), readings[0].rank,
                                argument_from_key(highest));
  }
  if (Line line = argument_message(argument_from_key(highest).status); !line.empty()) {
    return line;
  }
  if (readings[2].key != 0) {
    return readings[2].rank == 0 ? bad_timeout_message(my_timeout_text)
                                 : bad_timeout_elsewhere_message(readings[2].rank);
  }
  return {};
}

} // namespace

std::optional<int> agree_on_argument(const ParsedArgument &argument, std::int64_t timeout,
                                     const char *timeout_text, int my_rank) {
  const long key = argument_key(argument);
  KeyRank readings[3] = {{key, my_rank}, {-key, my_rank}, {timeout < 0 ? 1 : 0, my_rank}};
  MPI_Allreduce(MPI_IN_PLACE, readings, 3, MPI_LONG_INT, MPI_MAXLOC, MPI_COMM_WORLD);
  const Line line = refusal(readings, timeout_text);
  if (line.empty()) {
    return std::nullopt;
  }
  if (my_rank == 0) {
    say(line);
  }
  return exit_bad_argument;
}
