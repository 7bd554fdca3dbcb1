// Node 0's check of the sums it received, and its verdict for every node.
#include "guards/verdict.hpp"

#include "guards/end_node.hpp"
#include "guards/exit_status.hpp"
#include "guards/messages.hpp"
#include "guards/say.hpp"
#include "node_range.hpp"

#include <mpi.h>

// Recomputes each block's sum locally to judge the gathered ones, with no messages; a separate
// broadcast from rank 0, which every rank must call, then spreads one status.
int check_sums(const std::vector<std::int64_t> &node_sums, std::int32_t max_number,
               const std::vector<std::string_view> &hosts) {
  const auto num_nodes = static_cast<std::int32_t>(node_sums.size());
  int status = exit_ok;
  for (std::int32_t node = 0; node < num_nodes; ++node) {
    const std::int64_t received = node_sums[static_cast<std::size_t>(node)];
    const std::int64_t expected = closed_form_sum(compute_node_range(max_number, node, num_nodes));
    if (received != expected) {
      // A `hosts` shorter than `node_sums` gives an empty host name, not a read past its end.
      const std::string_view host = static_cast<std::size_t>(node) < hosts.size()
                                        ? hosts[static_cast<std::size_t>(node)]
                                        : "";
      say(wrong_sum_message(identity(), {node, host}, received, expected));
      // The loop goes on, so each differing node gets its own line.
      status = exit_wrong_result;
    }
  }
  return status;
}

int agree_on_verdict(int status) {
  int verdict = status;
  MPI_Bcast(&verdict, 1, MPI_INT, 0, MPI_COMM_WORLD);
  // Node 0's 3 replaces a node's 0 or 1; node 0's 0 leaves a node's own 1 standing.
  return verdict != exit_ok ? verdict : status;
}
