#pragma once
// Step 1, the start-up: the node's edge set up before MPI, then MPI's start-up; and step 8, the
// end.

#include "core/argument.hpp"
#include "core/options.hpp"
#include "core/record.hpp"

#include <cstdint>
#include <string>

/// What a node knows before MPI starts.
struct Startup {
  CommandLine command;
  ParsedArgument argument{ArgumentStatus::missing, 0}; ///< N, from this node's command line
  std::int64_t timeout = 0;                            ///< the deadline in seconds, 0: none
  const char *timeout_text = nullptr; ///< RANGE_SUM_TIMEOUT's value, null when unset
  int report_error = 0;               ///< why --report's FILE was refused here (0: it was not)
};

/// Before MPI: reads the command line and the launcher's variables into `run`; prints --help or
/// --version and exits where no other node was started with this one; records who the node is
/// for its lines; starts the watch thread with the deadline; and, at the process that writes
/// --report, checks FILE and writes at once a report that the run is under way.
Startup start_node_edge(int argc, char **argv, RunRecord &run);

/// MPI's start-up, and this node's rank and the world's size, into `run`.
void start_mpi(int &argc, char **&argv, RunRecord &run);

/// The MPI that range_sum was built for, from its mpi.h, and its name with version ("Open MPI
/// 4.1.4", "MPICH 4.0.2", or "an unknown MPI").
MpiFamily built_for();
std::string built_for_text();

/// The first line of what MPI_Get_library_version says (it needs no start-up).
std::string library_version();

/// Step 8: MPI's shut-down and the node's end with `status`, node 0's report written before the
/// shut-down for a failed run, after it for a good one.
[[noreturn]] void finish(int status);
