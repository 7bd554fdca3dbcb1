// What a node waits for, as its line says.
#include "core/waiting.hpp"

// Each text starts with a comma because it continues a line already begun. `missing` and `first`
// are read only at node 0, in the facts and gather steps, and `step_hosts` only in the start-up.
Line waiting_text(Step step, bool at_node_0, int missing, const NodeName &first,
                  const char *step_hosts) {
  Line line;
  switch (step) {
  case Step::start_up:
    line << ", waiting in MPI's start-up, which waits for every node of the launch and cannot "
            "say which is missing";
    return step_hosts == nullptr ? line : Line(line << "; the Slurm step's hosts: " << step_hosts);
  case Step::facts:
    if (!at_node_0) {
      return Line(line << ", waiting to tell node 0 where it runs");
    }
    line << ", waiting for every node to say where it runs: ";
    // Gives the number alone, without a host: where that node runs is just what it has not said
    // yet.
    return missing == 1 ? Line(line << "node " << first.number << " has not")
                        : Line(line << missing << " nodes have not, the first of them node "
                                    << first.number);
  case Step::pairs:
    return Line(line << ", waiting in the check of every pair");
  case Step::agreement:
    return Line(line << ", waiting for the other nodes to agree on N");
  case Step::own_block:
    return Line(line << ", announcing and adding its own block");
  case Step::gather:
    if (!at_node_0) {
      return Line(line << ", waiting in the gather");
    }
    line << ", waiting in the gather: ";
    // Nothing may be missing while node 0 is still in the gather, so zero has its own wording.
    // With one missing the node is named; with three, the line gives the count and the first of
    // them.
    return missing == 0   ? Line(line << "every node has sent its sum")
           : missing == 1 ? Line(line << first << " has not sent its sum")
                          : Line(line << missing
                                      << " nodes have not sent their sums, the first "
                                         "of them "
                                      << first);
  case Step::verdict:
    return Line(line << (at_node_0 ? ", waiting for every node to take the verdict"
                                   : ", waiting for node 0's verdict"));
  // Leaves the switch for the return below it, so that the function ends in a return whatever the
  // value of `step`.
  case Step::shut_down:
    break;
  }
  return Line(line << ", waiting in MPI's shut-down");
}

Line start_up_hint(std::string_view size_name, MpiFamily family) {
  Line line;
  // Only the two crossed pairs give a hint: PMI_SIZE with a binary built for Open MPI, or
  // OMPI_COMM_WORLD_SIZE with one built for MPICH. Any other pair leaves the line empty.
  if ((family == MpiFamily::open_mpi && size_name == "PMI_SIZE") ||
      (family == MpiFamily::mpich && size_name == "OMPI_COMM_WORLD_SIZE")) {
    line << "; its launcher (" << size_name << ") is not of the MPI it was built for";
  }
  return line;
}
