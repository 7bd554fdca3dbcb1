#pragma once
// What a Slurm step's variables say of its plan: its hosts, how many tasks each takes, which
// host each task goes to.

#include "core/numbers.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The task count of node `node` of a step, from SLURM_STEP_TASKS_PER_NODE's form "2(x3),1"
/// (two tasks on each of three nodes, then one); -1 when `node` is past the end or the text is
/// malformed.
constexpr std::int64_t tasks_on_node(std::string_view text, std::int64_t node) {
  constexpr std::int64_t most = 1 << 30;
  std::int64_t first = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Digits count = read_digits(text, at, most);
    at += count.count;
    std::int64_t repeat = 1;
    if (text.substr(at).starts_with("(x")) {
      const Digits times = read_digits(text, at + 2, most);
      at += 2 + times.count;
      repeat = at < text.size() && text[at] == ')' ? times.value : -1;
      ++at;
    }
    if (count.value < 0 || repeat <= 0 || (at < text.size() && text[at] != ',')) {
      return -1;
    }
    ++at;
    if (node < first + repeat) {
      return count.value;
    }
    first += repeat;
  }
  return -1;
}

/// The host names of a Slurm host list ("c[1-3,7],login01", "n[08-10]" keeps its zeros); empty
/// for a malformed list.
std::vector<std::string> expand_host_list(std::string_view list);

/// The node (an index into the step's host list) that each of a step's `tasks` tasks goes to, by
/// the node-level part of SLURM_DISTRIBUTION ("block", the default where it is empty, or
/// "cyclic"; what follows a ':' is placement within a node), with `tasks_per_node` as
/// SLURM_STEP_TASKS_PER_NODE says; empty for another distribution or counts that do not add up
/// to `tasks`.
std::vector<int> planned_nodes(std::string_view tasks_per_node, std::string_view distribution,
                               int tasks);
