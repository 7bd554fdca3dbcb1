#pragma once
// One world: did MPI join every process that the launcher started?

#include "core/record.hpp"

#include <optional>

/// Holds MPI's world against what the launcher said it started (`run`'s). Copies that MPI did not
/// join into one world would each report the whole range as node 0 of their own: the program was
/// built for another MPI than the launcher's, or srun ran it without the --mpi= its MPI needs.
/// Returns nothing for one whole world; otherwise 3, the status every copy ends with: one says so
/// on standard error, naming both MPIs (see speaks_for_split_launch), and writes the report; the
/// others end silently, and later, so that none of them makes the launcher end the job before
/// that one has spoken. Under MPICH's hydra the copy that speaks also asks hydra to end the job
/// with status 3: the nodes that did join would wait for the others in their start-up.
std::optional<int> check_one_world(RunRecord &run);
