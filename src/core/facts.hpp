#pragma once
// Where a node runs and how it started: what it tells node 0, for the lines that name other
// nodes' hosts, for --hosts, --pairs and --report.

#include "core/launcher.hpp"
#include "core/slurm.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

/// A fact's text: up to 63 bytes and a terminating NUL.
using FactText = std::array<char, 64>;

/// One node's facts, as it sends them to node 0 (a fixed size, so that they travel as bytes).
struct NodeFacts {
  FactText host{};                 ///< its host name, cut to 63 bytes
  FactText cpus{};                 ///< the CPUs it may run on, as "0-3,8" ("..." when cut)
  FactText address{};              ///< its host's first network address (loopback aside)
  std::uint64_t host_id = 0;       ///< its host's network addresses, hashed; 0 when it has none
  std::int32_t launcher_rank = -1; ///< its number by the launcher's count, -1 when unknown
  std::int32_t local_rank = -1;    ///< its number among its host's nodes, as the launcher says
  std::int32_t local_size = -1;    ///< how many nodes the launcher says its host has
  std::int32_t slurm_node = -1;    ///< its host's index in a Slurm step's host list
  std::int64_t startup_us = 0;     ///< from its first code to the end of MPI's start-up
  std::int64_t options = 0;        ///< its options, as options_key encodes them
};
static_assert(std::is_trivially_copyable_v<NodeFacts>);

/// A fact's text as NodeFacts holds it.
constexpr std::string_view text_of(const FactText &text) {
  return {text.data(), std::char_traits<char>::length(text.data())};
}

/// Copies `text` into a fact, cut to fit with its terminating NUL.
constexpr void set_text(FactText &fact, std::string_view text) {
  fact = {};
  text.copy(fact.data(), fact.size() - 1);
}

/// Writes the CPUs of `set` as Linux lists them ("0-3,8,10-11") into `text`, ending with "..."
/// where they do not fit; "none" for an empty set.
void write_cpu_list(const cpu_set_t &set, FactText &text);

/// Reads what the launcher says of this process's place on its host through `lookup` (a
/// getenv-like function), from the launcher that launched_world found: Open MPI's local rank and
/// size (OMPI_COMM_WORLD_LOCAL_RANK, _LOCAL_SIZE), hydra's (MPI_LOCALRANKID, MPI_LOCALNRANKS),
/// Slurm's (SLURM_LOCALID, and SLURM_STEP_TASKS_PER_NODE at SLURM_NODEID); -1 where it says
/// nothing.
template <typename Lookup>
void read_local_placement(Lookup lookup, const LaunchedWorld &launched, NodeFacts &facts) {
  const std::string_view by(launched.size_name);
  const auto count = [&lookup](const char *name) {
    return static_cast<std::int32_t>(parse_count(lookup(name), 2147483647));
  };
  facts.launcher_rank = launched.known ? static_cast<std::int32_t>(launched.rank) : -1;
  if (by == "OMPI_COMM_WORLD_SIZE") {
    facts.local_rank = count("OMPI_COMM_WORLD_LOCAL_RANK");
    facts.local_size = count("OMPI_COMM_WORLD_LOCAL_SIZE");
  } else if (by == "PMI_SIZE") {
    facts.local_rank = count("MPI_LOCALRANKID");
    facts.local_size = count("MPI_LOCALNRANKS");
  }
  facts.slurm_node = count("SLURM_NODEID");
  if (by == "SLURM_STEP_NUM_TASKS" || (facts.local_rank < 0 && facts.slurm_node >= 0)) {
    facts.local_rank = count("SLURM_LOCALID");
    const char *per_node = lookup("SLURM_STEP_TASKS_PER_NODE");
    facts.local_size = per_node == nullptr || facts.slurm_node < 0
                           ? -1
                           : static_cast<std::int32_t>(tasks_on_node(per_node, facts.slurm_node));
  }
}

/// The host of every node by rank, as views into `all` (empty when `all` is).
inline std::vector<std::string_view> hosts_of(const std::vector<NodeFacts> &all) {
  std::vector<std::string_view> hosts(all.size());
  std::transform(all.begin(), all.end(), hosts.begin(),
                 [](const NodeFacts &facts) { return text_of(facts.host); });
  return hosts;
}
