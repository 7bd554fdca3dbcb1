#pragma once
// What a node waits for, as its line says when it gives up at the deadline there.

#include "core/launcher.hpp"
#include "core/line.hpp"

#include <cstdint>

/// Where a node can wait.
enum class Step : std::uint8_t {
  start_up,  ///< in MPI's start-up, which cannot say who is missing
  facts,     ///< telling node 0 where it runs (node 0: for the nodes that have not)
  pairs,     ///< in the check of every pair
  agreement, ///< for the other nodes to agree on N
  own_block, ///< announcing and adding its own block
  gather,    ///< in the gather (node 0: for the nodes that have not sent their sums)
  verdict,   ///< for node 0's verdict (node 0: for every node to take it)
  shut_down, ///< in MPI's shut-down
};

/// What `step` is, after "gave up after S s": ", waiting in the gather". Node 0 (`at_node_0`)
/// names, where the step waits for other nodes, how many (`missing`) have not come and the
/// first of them (`first`): ", waiting in the gather: node 4 (host c) has not sent its sum".
/// MPI's start-up names the Slurm step's hosts (`step_hosts`, where not null), all that is known.
Line waiting_text(Step step, bool at_node_0, int missing = 0, const NodeName &first = {},
                  const char *step_hosts = nullptr);

/// What a start-up that fails under `size_name`'s launcher (LaunchedWorld::size_name) may come
/// from, for a binary built for `family`: "; its launcher (PMI_SIZE) is not of the MPI it was
/// built for" where it is another MPI's; empty otherwise.
Line start_up_hint(std::string_view size_name, MpiFamily family);
