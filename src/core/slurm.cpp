// What a Slurm step's variables say of its plan.
#include "core/slurm.hpp"

namespace {

// Adds prefix + each number of a range list "1-3,7" (the width of the first bound kept).
bool expand_ranges(std::string_view prefix, std::string_view ranges,
                   std::vector<std::string> &hosts) {
  // Each turn takes one range and its comma. Names added before a malformed range stay in `hosts`,
  // so the caller drops the whole list on false.
  for (std::size_t at = 0; at < ranges.size();) {
    const Digits low = read_digits(ranges, at, 999999999);
    at += low.count;
    Digits high = low;
    if (at < ranges.size() && ranges[at] == '-') {
      high = read_digits(ranges, ++at, 999999999);
      at += high.count;
    }
    // Checked before anything is added, so one range gives at most 100001 names; a negative high
    // fails too, being below low.
    if (low.value < 0 || high.value < low.value || high.value - low.value > 100000) {
      return false;
    }
    for (std::int64_t n = low.value; n <= high.value; ++n) {
      std::string digits = std::to_string(n);
      // For "08-10" the first bound has two digits, so 8 and 9 become "08" and "09", and 10 stays.
      if (digits.size() < low.count) {
        digits.insert(0, low.count - digits.size(), '0');
      }
      hosts.push_back(std::string(prefix) + digits);
    }
    if (at < ranges.size() && ranges[at] != ',') {
      return false;
    }
    ++at;
  }
  return true;
}

} // namespace

std::vector<std::string> expand_host_list(std::string_view list) {
  std::vector<std::string> hosts;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t open = list.find_first_of("[,", at);
    if (open == std::string_view::npos || list[open] == ',') {
      const std::size_t end = open == std::string_view::npos ? list.size() : open;
      // An empty name, as in "a,,b", makes the whole list malformed.
      if (end == at) {
        return {};
      }
      hosts.emplace_back(list.substr(at, end - at));
      at = end + 1;
      continue;
    }
    const std::size_t close = list.find(']', open);
    if (close == std::string_view::npos ||
        !expand_ranges(list.substr(at, open - at), list.substr(open + 1, close - open - 1),
                       hosts)) {
      return {};
    }
    at = close + 1;
    // Only a comma or the list's end may follow a bracket: "c[1-2]x" is refused.
    if (at < list.size() && list[at] != ',') {
      return {};
    }
    ++at;
  }
  return hosts;
}

std::vector<int> planned_nodes(std::string_view tasks_per_node, std::string_view distribution,
                               int tasks) {
  const std::string_view across = distribution.substr(0, distribution.find(':'));
  std::vector<std::int64_t> room;
  std::int64_t total = 0;
  // The nodes found so far are the index of the next one to ask for; "2(x3),1" gives room 2, 2, 2,
  // 1 and total 7, and then -1 ends the loop.
  for (std::int64_t count = 0;
       (count = tasks_on_node(tasks_per_node, static_cast<std::int64_t>(room.size()))) > 0;) {
    room.push_back(count);
    total += count;
  }
  if (total != tasks || room.empty()) {
    return {};
  }
  std::vector<int> node_of;
  // With that room, block gives 0, 0, 1, 1, 2, 2, 3.
  if (across.empty() || across == "block") {
    for (std::size_t node = 0; node < room.size(); ++node) {
      node_of.insert(node_of.end(), static_cast<std::size_t>(room[node]), static_cast<int>(node));
    }
  } else if (across == "cyclic") {
    std::vector<std::int64_t> placed(room.size(), 0);
    // Goes round the nodes, passing over full ones: the same room gives 0, 1, 2, 3, 0, 1, 2. It
    // ends because the room adds up to exactly `tasks`, as checked above.
    for (std::size_t node = 0; node_of.size() < static_cast<std::size_t>(tasks);
         node = (node + 1) % room.size()) {
      if (placed[node] < room[node]) {
        ++placed[node];
        node_of.push_back(static_cast<int>(node));
      }
    }
  }
  return node_of;
}
