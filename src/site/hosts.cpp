// --hosts at node 0: the lines, and the check, at the end of the run.
#include "site/placement.hpp"

#include "guards/end_node.hpp"
#include "guards/exit_status.hpp"
#include "guards/messages.hpp"
#include "guards/output.hpp"
#include "guards/say.hpp"
#include "site/result_file.hpp"

#include <cerrno>
#include <cstdio>

// Prints the host lines, with the slowest pair's last if there is one, then checks the placement.
// The check's result is recorded even when it found no problem. A misplacement is said and decided
// on, but a failure already in `status` is returned in preference to exit_misplaced.
int show_hosts(const std::vector<NodeFacts> &all, const SlurmPlan &plan,
               const std::string &pairs_line, int status) {
  std::vector<std::string> lines = host_lines(all);
  if (!pairs_line.empty()) {
    lines.push_back(pairs_line);
  }
  for (const std::string &line : lines) {
    if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) {
      output_failed(errno);
    }
  }
  const std::string problem = misplaced(all, plan);
  report_placement(true, problem);
  if (problem.empty()) {
    return status;
  }
  say(misplaced_message(identity(), problem));
  decide(exit_misplaced);
  return status == exit_ok ? exit_misplaced : status;
}
