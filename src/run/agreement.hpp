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
/// wrong option, environment or --report FILE (the worst kind, at the lowest rank), then nodes
/// given different options where one was given --help or --version, then nodes that read
/// different N, then an N that is refused (not where every node was given --help or --version,
/// which need none), then nodes given different options.
std::optional<int> agree_on_reading(const Startup &start, RunRecord &run);
