#pragma once
// The nodes' agreement on what they read from their command lines and environments.

#include "parse_argument.hpp"

#include <cstdint>
#include <optional>

/// Has every node compare what it read from its own command line and environment with what the
/// others read, in one collective, so that all nodes decide alike whether to go on and none is
/// left waiting: an MPMD launch or a wrapper can give nodes different arguments. `timeout` is the
/// node's reading of RANGE_SUM_TIMEOUT (-1 when refused), `timeout_text` its text. Returns nothing
/// when the run goes on with `argument`; otherwise the status every node ends with, after node 0
/// has said why on standard error (once per run): the nodes disagree, the argument is refused,
/// or a node's RANGE_SUM_TIMEOUT is.
std::optional<int> agree_on_argument(const ParsedArgument &argument, std::int64_t timeout,
                                     const char *timeout_text, int my_rank);
