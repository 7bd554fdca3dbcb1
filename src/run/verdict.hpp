#pragma once
// Step 6, node 0's report, and step 7, its verdict for every node.

#include "core/record.hpp"

/// Step 6, at node 0: the run checked by arithmetic of its own (wrong_result_lines), so that a
/// faulty transport, library or partition cannot pass for a good run; what is wrong said on
/// standard error before the report, so that whatever ends node 0 during the report ends it as a
/// failed run; then the report: an empty line, every node's partial sum in rank order as
/// received, and their total. With `hosts`, the host lines after it (with --pairs the slowest
/// pair) and the placement check: a misplaced node said and the status 6, unless the run failed
/// already. Returns node 0's status, with Stage::verdict reached.
int report_run(RunRecord &run, bool hosts);

/// Step 7: gives every node node 0's `status` after its report, and returns it where it is a
/// failure, else the node's own `status`: the run has one verdict, and a node does not end before
/// node 0 has finished, so that a node 0 that vanished during its report cannot leave the others
/// to end with 0 as if the run had been complete. Node 0 writes a failed verdict's report first,
/// since the other nodes end as soon as they hear it, and a launcher may then end node 0 at once.
int agree_on_verdict(int status);
