// --help and --version.
#include "core/about.hpp"

#include "core/exit_status.hpp"

namespace {

// A raw string, so its line breaks and indentation are printed exactly as they stand here. It ends
// with the "Exit status:" heading and a newline because help_text() appends the status table
// straight after it.
constexpr std::string_view usage = R"(Usage: range_sum [OPTION]... N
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
  --report=FILE  node 0 writes what the run found to FILE, whole or not at all: JUnit XML if
                 FILE ends in .xml, Prometheus metrics if in .prom, else JSON; FILE must be
                 new, empty or an earlier report of range_sum's, which the run replaces at once
  --name=NAME    the run's name in its report (default: FILE's name without its folder and
                 extension)
  --help         show this help and exit
  --version      show range_sum's version and its MPI's, and exit
  --             the end of the options

Exit status:
)";

constexpr std::string_view passed =
    R"(A run passed only when its status is 0 and node 0 printed "Node 0: The total sum is T" with T
= N(N+1)/2. More: man range_sum.)";

} // namespace

// Joins usage, one entry per element of status_meanings, and passed, so a status added to that
// table shows up in the help without an edit here.
std::string help_text() {
  std::string text(usage);
  for (const StatusMeaning &status : status_meanings) {
    // Two blanks plus a status padded to 7 put every meaning at column 9. A status may have at
    // most 7 characters, since the subtraction is unsigned and would wrap.
    text += "  " + std::string(status.status) + std::string(7 - status.status.size(), ' ');
    // Each meaning folded at 100 columns, under its start.
    std::string_view rest = status.meaning;
    // 91 is the 100 columns less the 9 of the indent.
    while (rest.size() > 91) {
      // Looks at 92 characters because a blank in the 92nd still leaves a full line of 91 before
      // it. Each such stretch must contain a blank: with none, rfind gives npos, cut + 1 wraps to
      // 0 and rest never shrinks.
      const std::size_t cut = rest.substr(0, 92).rfind(' ');
      text += std::string(rest.substr(0, cut)) + "\n         ";
      // Drops the blank too, so the next line starts on a word.
      rest.remove_prefix(cut + 1);
    }
    text += std::string(rest) + "\n";
  }
  return text + std::string(passed);
}

std::string version_text(std::string_view built_for, MpiFamily built_family,
                         std::string_view running_with) {
  const MpiFamily runs_with = family_of_library(running_with);
  // Only the families are compared, so differing versions of one family still give "yes".
  const std::string same = runs_with == built_family
                               ? "yes"
                               : "no: built for " + std::string(family_name(built_family)) +
                                     ", running with " + std::string(family_name(runs_with)) +
                                     "; start it with its own MPI's launcher";
  return std::string("range_sum ") + RANGE_SUM_VERSION + "\nbuilt for: " + std::string(built_for) +
         "\nrunning with: " + std::string(running_with) + "\nthe same MPI family: " + same;
}
