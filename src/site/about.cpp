// --help and --version.
#include "site/about.hpp"

#include "guards/world_check.hpp"

#include <mpi.h>

#include <cstdio>
#include <string>

namespace {

// Builds the texts for --help and --version, prints each with a single printf and passes its
// result through written, which makes it the exit status. The version report sets two sources side
// by side, the mpi.h this was compiled with and the library loaded at run time, and compares them
// by family, not by version number.
constexpr std::string_view help_text = R"(Usage: range_sum [OPTION]... N
Adds up 1..N in parallel under MPI: each process (node) adds its own block of 1..N, and node 0
prints every partial sum and the total. Start it with an MPI launcher: mpiexec -n 4 range_sum N.
N is read as atoi reads it; a missing N, or one outside -2147483648..2147483647, is refused.

  --timeout=S    every node gives up after S seconds (0: never), as RANGE_SUM_TIMEOUT=S says;
                 the option wins over the variable, and reaches every node on its command line
  --hosts        after the report, a line per host: its nodes and their CPUs, and the slowest
                 start-up; the run fails (6) if the nodes are not where the launcher put them
  --pairs        first, every two hosts, and the nodes of each host, exchange messages, within
                 half the deadline (10 s without one); the run fails (7) naming each pair that
                 could not; with --hosts, the slowest pair
  --report=FILE  node 0 writes what the run found to FILE: JSON, or JUnit XML if FILE ends in
                 .xml; written whole or not at all
  --help         show this help and exit
  --version      show range_sum's version and its MPI's, and exit
  --             the end of the options

Exit status: 0 a complete run; 1 a node could not write its output or the report, make a
thread or start MPI; 2 a refused argument or option, or nodes given different ones; 3 a wrong
sum, or MPI split the launch; 4 the deadline passed; 5 something ended a node early; 6 the
nodes are not where the launcher put them; 7 two nodes could not exchange a message
(--pairs); 128+n a node died by signal n.
A run passed only when its status is 0 and node 0 printed "Node 0: The total sum is T" with T
= N(N+1)/2. More: man range_sum.
)";

std::string_view family_name(MpiFamily family) {
  switch (family) {
  case MpiFamily::open_mpi:
    return "Open MPI";
  case MpiFamily::mpich:
    return "MPICH";
  case MpiFamily::unknown:
    break;
  }
  return "an unknown MPI";
}

// A successful printf may only have filled the buffer, so a full disk can first show at the flush,
// and both results count. After a failed printf the flush is skipped.
int written(int printed) { return printed < 0 || std::fflush(stdout) != 0 ? 1 : 0; }

} // namespace

std::string built_for_text() {
#if defined(OMPI_MAJOR_VERSION)
  // Open MPI's header gives three numbers, so 4, 1 and 4 are joined to "4.1.4"; MPICH's gives a
  // ready string.
  return "Open MPI " + std::to_string(OMPI_MAJOR_VERSION) + "." +
         std::to_string(OMPI_MINOR_VERSION) + "." + std::to_string(OMPI_RELEASE_VERSION);
#elif defined(MPICH_VERSION)
  return std::string("MPICH ") + MPICH_VERSION;
#else
  return "an unknown MPI";
#endif
}

int show_help() {
  return written(std::printf("%.*s", static_cast<int>(help_text.size()), help_text.data()));
}

int show_version() {
  char library[MPI_MAX_LIBRARY_VERSION_STRING] = {};
  int length = 0;
  MPI_Get_library_version(library, &length);
  std::string_view loaded(library, static_cast<std::size_t>(length > 0 ? length : 0));
  // The explicit length of 2 keeps the NUL in the search set; built from the plain literal, the
  // view would hold only the newline. Text with neither character stays whole, since substr takes
  // npos as "to the end".
  loaded = loaded.substr(0, loaded.find_first_of(std::string_view("\n\0", 2)));
  const MpiFamily runs_with = family_of_library(loaded);
  const bool same = runs_with == built_for();
  // The strings built in these arguments are temporaries that live until the full expression ends,
  // so their c_str pointers hold throughout printf; stored in a variable beforehand, such a
  // pointer would dangle.
  return written(std::printf(
      "range_sum %s\nbuilt for: %s\nrunning with: %.*s\nthe same MPI family: %s\n",
      RANGE_SUM_VERSION, built_for_text().c_str(), static_cast<int>(loaded.size()), loaded.data(),
      same ? "yes"
           : ("no: built for " + std::string(family_name(built_for())) + ", running with " +
              std::string(family_name(runs_with)) + "; start it with its own MPI's launcher")
                 .c_str()));
}
