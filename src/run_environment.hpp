#pragma once

#include <cstdint>

/// What the launcher that started this process says about the run, read before MPI start-up.
struct LaunchedWorld {
  bool known;            ///< false when no launcher variable was found (a run by hand)
  std::int64_t size;     ///< the number of processes the launcher started; 1 when unknown
  std::int64_t rank;     ///< this process's number among them; 0 when unknown
  const char *size_name; ///< the variable that gave the size, for messages; "" when unknown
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

/// Returns what the launcher put in this process's environment, looked up through `lookup` (a
/// getenv-like function: name in, value or null out). The launcher nearest to the process wins:
/// Open MPI's mpiexec (OMPI_COMM_WORLD_SIZE, OMPI_COMM_WORLD_RANK), then a PMI launcher, that is
/// MPICH's hydra or srun --mpi=pmi2 (PMI_SIZE, PMI_RANK), then srun itself, with or without an MPI
/// plugin (SLURM_STEP_NUM_TASKS, SLURM_PROCID). mpiexec inside a Slurm job inherits Slurm's
/// variables, hence the order. SLURM_NTASKS is deliberately not read: a batch script and an
/// salloc shell have it too, but they are one process, not a step of many. A pair whose size is
/// not a positive number, or whose rank is not a number below the size, is passed over.
template <typename Lookup> LaunchedWorld launched_world(Lookup lookup) {
  constexpr std::int64_t most = 2147483647;
  const char *const pairs[][2] = {
      {"OMPI_COMM_WORLD_SIZE", "OMPI_COMM_WORLD_RANK"},
      {"PMI_SIZE", "PMI_RANK"},
      {"SLURM_STEP_NUM_TASKS", "SLURM_PROCID"},
  };
  for (const auto &pair : pairs) {
    const std::int64_t size = parse_count(lookup(pair[0]), most);
    const std::int64_t rank = parse_count(lookup(pair[1]), most);
    if (size >= 1 && rank >= 0 && rank < size) {
      return {true, size, rank, pair[0]};
    }
  }
  return {false, 1, 0, ""};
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
