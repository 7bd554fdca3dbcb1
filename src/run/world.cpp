// One world: did MPI join every process that the launcher started?
#include "run/world.hpp"

#include "core/exit_status.hpp"
#include "core/messages.hpp"
#include "node/end_node.hpp"
#include "node/hydra.hpp"
#include "node/report_file.hpp"
#include "node/streams.hpp"
#include "run/start.hpp"

#include <chrono>
#include <thread>

std::optional<int> check_one_world(RunRecord &run) {
  const LaunchedWorld &launched = run.launched;
  if (!launched.known || run.num_nodes >= launched.size) {
    return std::nullopt;
  }
  // Whatever ends a copy from here on, it ends with this, and only the speaker says why.
  decide(exit_wrong_result);
  // Only a build of another MPI than hydra's may ask hydra: MPICH's library holds that socket.
  const int hydra = built_for() == MpiFamily::mpich ? -1 : hydra_socket(launched);
  const long group = hydra_group(hydra);
  if (!speaks_for_split_launch(launched, group)) {
    forget_report();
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
    const bool open_mpi = std::string_view(launched.size_name) == "OMPI_COMM_WORLD_SIZE";
    std::this_thread::sleep_for(std::chrono::seconds(open_mpi ? 10 : 2));
    return exit_wrong_result;
  }
  say(world_mismatch_message(identity(), launched.size, launched.size_name, run.num_nodes,
                             run.built_for));
  if (launched.rank != 0 && !run.file.empty() && check_report_file(run.file) == 0) {
    start_report(run);
  }
  if (group >= 0) {
    write_report(exit_wrong_result);
    hydra_abort(hydra, exit_wrong_result);
  }
  return exit_wrong_result;
}
