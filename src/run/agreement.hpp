#pragma once
// Step 2: the nodes' agreement on what they read from their command lines and environments.

#include "core/messages.hpp"
#include "core/record.hpp"
#include "run/start.hpp"

#include <optional>

/// Has every node compare what it read with what the others read, in one collective, so that
/// all nodes decide alike whether to go on and none is left waiting: an MPMD launch or a wrapper
/// can give nodes different command lines. Returns nothing when the run goes on, with the agreed
/// N in `run` (Stage::gather reached); otherwise 2, the status every node ends with, after node 0
/// has said why on standard error (once per run), naming the nodes by their hosts: first a node's
/// wrong option, environment or --report FILE (the worst kind, at the lowest rank); nodes given
/// different options where they differ in --help or --version (which need no N: where every
/// node was given the same of them, N is not looked at); then nodes that read different N, an
/// N that is refused, and nodes given different options. Nodes given different options are
/// named by the one with the fewest and the one with the most (options_key).
std::optional<int> agree_on_reading(const Startup &start, RunRecord &run);
