#pragma once
// What a Slurm step's variables say of its plan: its hosts, how many tasks each takes, which
// host each task goes to. Pure text work.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The task count of node `node` of a step, from SLURM_STEP_TASKS_PER_NODE's form "2(x3),1"
/// (two tasks on each of three nodes, then one); -1 when `node` is past the end or the text is
/// malformed.
constexpr std::int64_t tasks_on_node(std::string_view text, std::int64_t node) {
  std::int64_t first = 0;
  while (!text.empty()) {
    std::int64_t count = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      count = count * 10 + (text[at] - '0');
    }
    if (at == 0) {
      return -1;
    }
    std::int64_t repeat = 1;
    if (text.substr(at).starts_with("(x")) {
      repeat = 0;
      std::size_t digits = at + 2;
      for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        repeat = repeat * 10 + (text[digits] - '0');
      }
      if (digits >= text.size() || text[digits] != ')' || repeat == 0) {
        return -1;
      }
      at = digits + 1;
    }
    if (node < first + repeat) {
      return count;
    }
    first += repeat;
    if (at < text.size() && text[at] != ',') {
      return -1;
    }
    text.remove_prefix(at < text.size() ? at + 1 : at);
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
