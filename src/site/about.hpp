#pragma once
// --help and --version: what range_sum is, and what MPI it was built for and runs with.

#include "guards/run_environment.hpp"

#include <string>
#include <string_view>

/// The family of MPI that a library's version text (MPI_Get_library_version's) names: Open MPI
/// ("Open MPI v4.1.4, ..."), MPICH ("MPICH Version: 4.0.2 ...", and its derivatives that say
/// so), or unknown.
constexpr MpiFamily family_of_library(std::string_view version) {
  if (version.find("Open MPI") != std::string_view::npos) {
    return MpiFamily::open_mpi;
  }
  if (version.find("MPICH") != std::string_view::npos) {
    return MpiFamily::mpich;
  }
  return MpiFamily::unknown;
}

/// The MPI that range_sum was built for, from its mpi.h: "Open MPI 4.1.4", "MPICH 4.0.2", or
/// "an unknown MPI" for another.
std::string built_for_text();

/// Prints the usage, the options and the statuses in short on standard output; returns 0, or 1
/// when standard output fails. Starts no MPI.
int show_help();

/// Prints range_sum's version, the MPI it was built for (its mpi.h), the first line of the
/// version of the MPI library it loads now (MPI_Get_library_version, which needs no start-up),
/// and whether the two are of the same family; returns 0, or 1 when standard output fails.
/// Starts no MPI.
int show_version();
