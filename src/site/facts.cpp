// Where each node runs and how it started, gathered at node 0.
#include "site/facts.hpp"

#include <mpi.h>

#include <cstdlib>

NodeFacts my_facts(std::string_view host, const LaunchedWorld &launched, std::int64_t startup_us) {
  NodeFacts facts;
  set_text(facts.host, host);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    write_cpu_list(set, facts.cpus);
  }
  read_local_placement(std::getenv, launched, facts);
  facts.startup_us = startup_us;
  return facts;
}

std::vector<NodeFacts> gather_facts(const NodeFacts &mine, int my_rank, int num_nodes) {
  std::vector<NodeFacts> all(my_rank == 0 ? static_cast<std::size_t>(num_nodes) : 0);
  constexpr int size = static_cast<int>(sizeof(NodeFacts));
  MPI_Gather(&mine, size, MPI_BYTE, all.data(), size, MPI_BYTE, 0, MPI_COMM_WORLD);
  return all;
}

std::vector<std::string_view> hosts_of(const std::vector<NodeFacts> &all) {
  std::vector<std::string_view> hosts;
  hosts.reserve(all.size());
  for (const NodeFacts &facts : all) {
    hosts.push_back(text_of(facts.host));
  }
  return hosts;
}
