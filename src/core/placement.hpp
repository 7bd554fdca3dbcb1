#pragma once
// --hosts: where every node ran, and whether that is where the launcher meant it to run.

#include "core/facts.hpp"
#include "core/slurm.hpp"

#include <algorithm>
#include <string>
#include <vector>

/// A Slurm step's plan, from its variables; empty where the run is no Slurm step.
struct SlurmPlan {
  std::vector<std::string> hosts; ///< SLURM_STEP_NODELIST, expanded
  std::vector<int> node_of_task;  ///< the host index of each task (planned_nodes)
};

/// The step's plan from SLURM_STEP_NODELIST, SLURM_STEP_TASKS_PER_NODE and SLURM_DISTRIBUTION,
/// looked up through `lookup` (getenv-like), for a step of `tasks` tasks; empty unless all three
/// are there and make sense (a distribution other than block or cyclic is not checked).
template <typename Lookup> SlurmPlan slurm_plan(Lookup lookup, int tasks) {
  const char *list = lookup("SLURM_STEP_NODELIST");
  const char *per_node = lookup("SLURM_STEP_TASKS_PER_NODE");
  const char *distribution = lookup("SLURM_DISTRIBUTION");
  if (list == nullptr || per_node == nullptr) {
    return {};
  }
  SlurmPlan plan{expand_host_list(list),
                 planned_nodes(per_node, distribution == nullptr ? "" : distribution, tasks)};
  const auto off_the_list = [&plan](int node) {
    return node >= static_cast<int>(plan.hosts.size());
  };
  if (plan.node_of_task.empty() ||
      std::any_of(plan.node_of_task.begin(), plan.node_of_task.end(), off_the_list)) {
    return {};
  }
  return plan;
}

/// The first thing wrong with where the nodes ran (`all`, by rank), or an empty string, each as
/// "node 3 (host c) ...": under Slurm (`plan` not empty) a node on another host than the step's
/// plan puts it on; two hosts that call themselves by one name (their network addresses differ);
/// a node whose host is another node's (the same addresses) under another name; a host whose
/// nodes' local ranks (as the launcher gave them) repeat, or are not its nodes' count, or
/// disagree with the size the launcher gave.
std::string misplaced(const std::vector<NodeFacts> &all, const SlurmPlan &plan);

/// The lines that --hosts prints after the report: "Host H: node 0 (CPUs 0-3, local rank 0),
/// node 1 (...)" for each host in the order of its first node, then the slowest start-up. A CPU
/// list holds no blank, so ", " parts the nodes.
std::vector<std::string> host_lines(const std::vector<NodeFacts> &all);
