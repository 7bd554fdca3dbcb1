// One world: did MPI join every process that the launcher started?
#include "guards/world_check.hpp"

#include "guards/end_node.hpp"
#include "guards/exit_status.hpp"
#include "guards/hydra.hpp"
#include "guards/messages.hpp"
#include "guards/say.hpp"

#include <mpi.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Only a build of another MPI than hydra's may ask hydra: MPICH's library holds that socket.
int hydra_to_ask(const LaunchedWorld &launched, MpiFamily family) {
  return family == MpiFamily::mpich ? -1 : hydra_socket(launched);
}

} // namespace

MpiFamily built_for() {
#if defined(OMPI_MAJOR_VERSION)
  return MpiFamily::open_mpi;
#elif defined(MPICH_VERSION)
  return MpiFamily::mpich;
#else
  return MpiFamily::unknown;
#endif
}

std::optional<int> check_one_world(const LaunchedWorld &launched, int num_nodes) {
  if (!launched.known || num_nodes >= launched.size) {
    return std::nullopt;
  }
  // Whatever ends a copy from here on, it ends with this, and only the speaker says why.
  decide(exit_wrong_result);
  const int hydra = hydra_to_ask(launched, built_for());
  const long group = hydra_group(hydra);
  if (!speaks_for_split_launch(launched, group)) {
    // Registered with hydra by the question above, a copy must take leave, or its end would
    // count as a crash.
    if (group >= 0) {
      hydra_leave(hydra);
    }
    // Open MPI's launcher counts a copy that ends before the others have joined as a crash when
    // some did join (an MPMD line with a group of each MPI), and ends the job, maybe before the
    // copy that speaks has spoken; it ends the waiting copies itself once that one exits. Any
    // launcher may end a step at the first failed copy (srun --kill-on-bad-exit): the speaker,
    // started with the others, has spoken within a second or two.
    const bool open_mpi = std::strcmp(launched.size_name, "OMPI_COMM_WORLD_SIZE") == 0;
    std::this_thread::sleep_for(std::chrono::seconds(open_mpi ? 10 : 2));
    return exit_wrong_result;
  }
  say(world_mismatch_message(identity(), launched.size, launched.size_name, num_nodes));
  if (group >= 0) {
    hydra_abort(hydra, exit_wrong_result);
  }
  return exit_wrong_result;
}
