// --hosts's lines, and the CPU lists they give.
#include "core/placement.hpp"

#include <array>
#include <cstdio>
#include <map>

namespace {

// Divides by 1e6 and rounds to two decimals, so 1234567 becomes "1.23 s". The 32 bytes hold even
// the largest 64-bit count.
std::string seconds(std::int64_t microseconds) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.2f s", static_cast<double>(microseconds) / 1e6);
  return text.data();
}

} // namespace

void write_cpu_list(const cpu_set_t &set, FactText &text) {
  std::string list;
  const auto in_set = [&set](std::size_t cpu) { return CPU_ISSET(cpu, &set) != 0; };
  // Each pass handles one run of neighbouring CPUs: `last` walks to the run's end, and setting
  // `cpu` to it makes the loop's increment go on just past the run. CPUs 0, 1, 2, 3 and 8 give
  // "0-3,8".
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    std::size_t last = cpu;
    while (in_set(cpu) && last + 1 < CPU_SETSIZE && in_set(last + 1)) {
      ++last;
    }
    if (in_set(cpu)) {
      list += list.empty() ? "" : ",";
      list += std::to_string(cpu);
      if (last > cpu) {
        list += '-';
        list += std::to_string(last);
      }
    }
    cpu = last;
  }
  // A fact holds 63 bytes and its NUL, so a list of 64 or more is cut to 60 and the dots bring it
  // to 63. The cut may fall inside a number.
  if (list.size() >= text.size()) {
    list.resize(text.size() - 4);
    list += "...";
  }
  set_text(text, list.empty() ? std::string_view("none") : std::string_view(list));
}

std::vector<std::string> host_lines(const std::vector<NodeFacts> &all) {
  std::vector<std::string> lines;
  // Maps a host to the index of its line. The keys are views into `all`, which must stay unchanged
  // while the map is in use.
  std::map<std::string_view, std::size_t> line_of;
  std::size_t slowest = 0;
  std::size_t fastest = 0;
  for (std::size_t rank = 0; rank < all.size(); ++rank) {
    const NodeFacts &facts = all[rank];
    // The index offered is that of the line pushed just below; a host seen before keeps its old
    // one. Lines thus follow the order in which hosts first appear by rank.
    const auto [at, added] = line_of.try_emplace(text_of(facts.host), lines.size());
    if (added) {
      lines.push_back("Host " + std::string(text_of(facts.host)) + ":");
    }
    // Taken only after the push, which may move the strings.
    std::string &line = lines[at->second];
    line += std::string(added ? "" : ",") + " node " + std::to_string(rank) + " (CPUs " +
            std::string(text_of(facts.cpus)) +
            (facts.local_rank >= 0 ? ", local rank " + std::to_string(facts.local_rank) : "") + ")";
    // The strict comparisons leave a tie with the lowest rank.
    slowest = facts.startup_us > all[slowest].startup_us ? rank : slowest;
    fastest = facts.startup_us < all[fastest].startup_us ? rank : fastest;
  }
  // With no nodes, index 0 would be out of range.
  if (!all.empty()) {
    lines.push_back("The slowest start-up: host " + std::string(text_of(all[slowest].host)) +
                    ", node " + std::to_string(slowest) + ", " + seconds(all[slowest].startup_us) +
                    " (the fastest " + seconds(all[fastest].startup_us) + ")");
  }
  return lines;
}
