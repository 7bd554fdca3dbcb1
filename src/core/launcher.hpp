#pragma once
// What the launcher that started this process says of the run, read from its environment.

#include "core/numbers.hpp"

#include <cstdint>
#include <string_view>

/// A family of MPI: the one a binary was built with, or one a library's version names.
enum class MpiFamily : std::uint8_t { open_mpi, mpich, unknown };

/// What the launcher says about the run, read before MPI's start-up.
struct LaunchedWorld {
  bool known;               ///< false when no launcher variable was found (a run by hand)
  std::int64_t size;        ///< the number of processes the launcher started; 1 when unknown
  std::int64_t rank;        ///< this process's number among them; 0 when unknown
  const char *size_name;    ///< the variable that gave the size, for messages; "" when unknown
  std::int64_t group_first; ///< the first rank of this process's group of an MPMD line, where
                            ///< the launcher says (Open MPI's does); -1 when unknown
};

/// Returns the first rank of the group that holds `rank`, from `counts`, the process count of
/// every group of an MPMD line in order, separated by single blanks ("2 2" for two groups of two,
/// as Open MPI's launcher writes OMPI_APP_CTX_NUM_PROCS). Returns -1 when `counts` is null,
/// malformed, or does not add up to `size`, or `rank` is not below `size`.
constexpr std::int64_t group_first_rank(const char *counts, std::int64_t size, std::int64_t rank) {
  if (counts == nullptr || rank < 0 || rank >= size) {
    return -1;
  }
  const std::string_view text(counts);
  std::int64_t first = 0;
  std::int64_t found = -1;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const Digits count = read_digits(text, at, size);
    at += count.count;
    if (count.value <= 0 || (at < text.size() && (text[at] != ' ' || at + 1 == text.size()))) {
      return -1;
    }
    found = found < 0 && rank < first + count.value ? first : found;
    first += count.value;
    if (first > size) {
      return -1;
    }
  }
  return first == size ? found : -1;
}

/// Returns what the launcher put in this process's environment, looked up through `lookup` (a
/// getenv-like function: name in, value or null out), for a binary built with `family`. The
/// launcher of the binary's own MPI is trusted first, since a job started inside another job
/// inherits the outer launcher's variables: Open MPI's (OMPI_COMM_WORLD_SIZE,
/// OMPI_COMM_WORLD_RANK) or a PMI launcher, that is MPICH's hydra or srun --mpi=pmi2 (PMI_SIZE,
/// PMI_RANK); then the other of the two, which is how a binary started by the wrong launcher
/// learns of it; then srun itself, with or without an MPI plugin (SLURM_STEP_NUM_TASKS,
/// SLURM_PROCID), which mpiexec inside a Slurm job inherits for its own step. Slurm's count is
/// not read in an interactive shell's step (srun --pty, which sets SLURM_PTY_PORT): what runs
/// there by hand is one process, not that step's tasks; nor is SLURM_NTASKS, which a batch
/// script and an salloc shell have too. A pair whose size is not a positive number, or whose
/// rank is not a number below the size, is passed over.
template <typename Lookup> LaunchedWorld launched_world(Lookup lookup, MpiFamily family) {
  constexpr std::int64_t most = 2147483647;
  const char *const open_mpi[2] = {"OMPI_COMM_WORLD_SIZE", "OMPI_COMM_WORLD_RANK"};
  const char *const pmi[2] = {"PMI_SIZE", "PMI_RANK"};
  const char *const slurm[2] = {"SLURM_STEP_NUM_TASKS", "SLURM_PROCID"};
  const bool mpich_first = family == MpiFamily::mpich;
  const char *const *const pairs[] = {mpich_first ? pmi : open_mpi, mpich_first ? open_mpi : pmi,
                                      lookup("SLURM_PTY_PORT") == nullptr ? slurm : nullptr};
  for (const char *const *pair : pairs) {
    if (pair == nullptr) {
      continue;
    }
    const std::int64_t size = parse_count(lookup(pair[0]), most);
    const std::int64_t rank = parse_count(lookup(pair[1]), most);
    if (size >= 1 && rank >= 0 && rank < size) {
      const std::int64_t first =
          pair == open_mpi ? group_first_rank(lookup("OMPI_APP_CTX_NUM_PROCS"), size, rank) : -1;
      return {true, size, rank, pair[0], first};
    }
  }
  return {false, 1, 0, "", -1};
}

/// Whether this process, one of a launch that MPI did not join into one world, is the one that
/// says so, so that the launch gets the line once whichever copy starts last: the first of its
/// MPMD group where the launcher names the groups; otherwise, where the launcher tells only the
/// index of the process's group (`group_index`, -1 when unknown), the launcher's first process
/// for the first group and its last process for any later one; and the first process when
/// nothing is known.
constexpr bool speaks_for_split_launch(const LaunchedWorld &launched, std::int64_t group_index) {
  if (launched.group_first >= 0) {
    return launched.rank == launched.group_first;
  }
  return launched.rank == (group_index > 0 ? launched.size - 1 : 0);
}

/// The launcher that a launch variable (LaunchedWorld::size_name) comes from, as the lines name
/// it: "Open MPI's mpiexec", "MPICH's mpiexec (or srun --mpi=pmi2)", "srun without --mpi= (or
/// Slurm's step variables left over in a shell)"; "no launcher" for an unknown one.
constexpr std::string_view launcher_named_by(std::string_view size_name) {
  return size_name == "OMPI_COMM_WORLD_SIZE" ? "Open MPI's mpiexec"
         : size_name == "PMI_SIZE"           ? "MPICH's mpiexec (or srun --mpi=pmi2)"
         : size_name == "SLURM_STEP_NUM_TASKS"
             ? "srun without --mpi= (or Slurm's step variables left over in a shell)"
             : "no launcher";
}

/// The family of MPI that a library's version text (MPI_Get_library_version's) names: Open MPI
/// ("Open MPI v4.1.4, ..."), MPICH ("MPICH Version: 4.0.2 ...", and its derivatives that say
/// so), or unknown.
constexpr MpiFamily family_of_library(std::string_view version) {
  return version.find("Open MPI") != std::string_view::npos ? MpiFamily::open_mpi
         : version.find("MPICH") != std::string_view::npos  ? MpiFamily::mpich
                                                            : MpiFamily::unknown;
}

/// A family's name: "Open MPI", "MPICH", "an unknown MPI".
constexpr std::string_view family_name(MpiFamily family) {
  return family == MpiFamily::open_mpi ? "Open MPI"
         : family == MpiFamily::mpich  ? "MPICH"
                                       : "an unknown MPI";
}
