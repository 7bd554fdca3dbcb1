#pragma once
// Where every node runs, gathered at node 0.

#include "core/record.hpp"

#include <cstdint>

/// Gathers every node's facts (read_host, what the launcher says of its place, its start-up time,
/// its options as `options` encodes them) into node 0's record, each sent there by its own node
/// point to point, taken as they come, node 0's deadline line naming the first node whose facts
/// have not come. With `bounded` (--pairs) node 0 waits the pairs' wait at most (a collective
/// could route through a broken link and hang), and a node whose facts did not come keeps an
/// empty host; without, until every node's facts are in. Reaches Stage::pairs.
void gather_facts(RunRecord &run, std::int64_t options, bool bounded);
