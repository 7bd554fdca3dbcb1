// The gather of the partial sums, with node 0 taking the roll as the nodes come.
#include "guards/roll_call.hpp"

#include "guards/end_node.hpp"
#include "guards/line.hpp"
#include "guards/tags.hpp"

#include <mpi.h>

namespace {

// What node 0's deadline line says while `missing` nodes have not come, the first of them `first`.
void say_who_is_missing(int missing, int first, const std::vector<std::string_view> &hosts) {
  Line line;
  const NodeName node{first, static_cast<std::size_t>(first) < hosts.size()
                                 ? hosts[static_cast<std::size_t>(first)]
                                 : std::string_view()};
  line << ", waiting in the gather: ";
  if (missing == 0) {
    line << "every node has sent its sum";
  } else if (missing == 1) {
    line << node << " has not sent its sum";
  } else {
    line << missing << " nodes have not sent their sums, the first of them " << node;
  }
  set_waiting(line.view());
}

} // namespace

void gather_sums(std::int64_t my_sum, std::vector<std::int64_t> &node_sums, int my_rank,
                 const std::vector<std::string_view> &hosts) {
  const int num_nodes = static_cast<int>(node_sums.size());
  if (my_rank != 0) {
    set_waiting(", waiting in the gather");
  } else {
    say_who_is_missing(num_nodes - 1, 1, hosts);
  }
  MPI_Request gather = MPI_REQUEST_NULL;
  MPI_Igather(&my_sum, 1, MPI_INT64_T, node_sums.data(), 1, MPI_INT64_T, 0, MPI_COMM_WORLD,
              &gather);
  char none = 0;
  if (my_rank != 0) {
    MPI_Request requests[2] = {gather, MPI_REQUEST_NULL};
    MPI_Isend(&none, 0, MPI_BYTE, 0, came_tag, MPI_COMM_WORLD, &requests[1]);
    MPI_Waitall(2, requests, MPI_STATUSES_IGNORE);
    set_waiting(", waiting for node 0's verdict");
    return;
  }
  std::vector<bool> came(static_cast<std::size_t>(num_nodes), false);
  came[0] = true;
  int missing = num_nodes - 1;
  int first = 1;
  MPI_Request requests[2] = {gather, MPI_REQUEST_NULL};
  const auto expect_next = [&] {
    if (missing > 0) {
      MPI_Irecv(&none, 0, MPI_BYTE, MPI_ANY_SOURCE, came_tag, MPI_COMM_WORLD, &requests[1]);
    }
  };
  expect_next();
  // The gather may complete before every node's word has come (the two travel apart); the rest
  // is taken after it, since every node sent its word.
  while (requests[0] != MPI_REQUEST_NULL || requests[1] != MPI_REQUEST_NULL) {
    int index = MPI_UNDEFINED;
    MPI_Status status;
    MPI_Waitany(2, requests, &index, &status);
    if (index != 1) {
      continue;
    }
    came[static_cast<std::size_t>(status.MPI_SOURCE)] = true;
    --missing;
    while (first < num_nodes && came[static_cast<std::size_t>(first)]) {
      ++first;
    }
    say_who_is_missing(missing, first, hosts);
    expect_next();
  }
  set_waiting(", waiting for every node to take the verdict");
}
