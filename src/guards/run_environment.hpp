#pragma once

#include <cstdint>

/// The MPI a binary was built with: whose launcher it trusts first.
enum class MpiFamily : std::uint8_t { open_mpi, mpich, unknown };

/// What the launcher that started this process says about the run, read before MPI start-up.
struct LaunchedWorld {
  bool known;               ///< false when no launcher variable was found (a run by hand)
  std::int64_t size;        ///< the number of processes the launcher started; 1 when unknown
  std::int64_t rank;        ///< this process's number among them; 0 when unknown
  const char *size_name;    ///< the variable that gave the size, for messages; "" when unknown
  std::int64_t group_first; ///< the first rank of this process's group of an MPMD line, where
                            ///< the launcher says (Open MPI's does); -1 when unknown
};

/// Reads a whole decimal number from 0 to `limit` from `text`: digits only, no sign, no blanks,
/// leading zeros allowed. Returns -1 for a null pointer, an empty string, any other character or a
/// value above `limit` (however many digits it has).
constexpr std::int64_t parse_count(const char *text, std::int64_t limit) {
  if (text == nullptr || *text == '\0') {
    return -1;
  }
  std::int64_t value = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return -1;
    }
    value = value * 10 + (*p - '0');
    if (value > limit) {
      return -1;
    }
  }
  return value;
}

/// Returns the first rank of the group that holds `rank`, from `counts`, the process count of
/// every group of an MPMD line in order, separated by single blanks ("2 2" for two groups of two,
/// as Open MPI's launcher writes OMPI_APP_CTX_NUM_PROCS). Returns -1 when `counts` is null,
/// malformed, or does not add up to `size`, or `rank` is not below `size`.
constexpr std::int64_t group_first_rank(const char *counts, std::int64_t size, std::int64_t rank) {
  if (counts == nullptr || rank < 0 || rank >= size) {
    return -1;
  }
  std::int64_t first = 0;
  std::int64_t found = -1;
  const char *p = counts;
  while (*p != '\0') {
    std::int64_t count = 0;
    const char *digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
      count = count * 10 + (*p - '0');
      if (count > size) {
        return -1;
      }
    }
    if (p == digits || count == 0 || (*p != ' ' && *p != '\0') || (*p == ' ' && p[1] == '\0')) {
      return -1;
    }
    if (*p == ' ') {
      ++p;
    }
    if (found < 0 && rank < first + count) {
      found = first;
    }
    first += count;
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
  if (group_index > 0) {
    return launched.rank == launched.size - 1;
  }
  return launched.rank == 0;
}

/// The longest deadline accepted, in seconds: about 68 years, and what a 32-bit count holds.
constexpr std::int64_t max_timeout_seconds = 2147483647;

/// Reads RANGE_SUM_TIMEOUT's value: whole seconds from 0 to max_timeout_seconds, digits only.
/// Null (unset) and the empty string give 0, no deadline, as does "0"; anything else that is not
/// such a number gives -1.
constexpr std::int64_t parse_timeout(const char *text) {
  if (text == nullptr || *text == '\0') {
    return 0;
  }
  return parse_count(text, max_timeout_seconds);
}
