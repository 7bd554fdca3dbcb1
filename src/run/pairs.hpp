#pragma once
// --pairs: every pair of hosts, and the nodes of each host, exchange messages point to point
// before anything else could take a broken path; node 0 names every pair that could not.

#include "core/record.hpp"

/// The check of every pair, on every node; `pairs` is whether this node was given --pairs.
/// Node 0 plans the pairs among the nodes whose facts came (`run`'s) and tells each node given
/// --pairs its own (where some node was not given it, no pair: the agreement then refuses the
/// run); every node exchanges with its partners within the wait (pairs_wait_seconds); node 0
/// gathers what each saw, records every pair's outcome and tells every node the verdict. Every
/// wait is bounded, and ends soon enough before the deadline for the last words
/// (pairs_margin_us). Where a pair failed, node 0 names it and every node ends with status 7, as a
/// node that heard no word from node 0 does, saying so; requests to a peer that never answered
/// are left to the end of the process, which does not shut MPI down. Reaches Stage::agreement.
void check_every_pair(RunRecord &run, bool pairs);
