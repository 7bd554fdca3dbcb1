// Where each node runs and how it started, gathered at node 0.
#include "site/facts.hpp"

#include "guards/end_node.hpp"
#include "guards/line.hpp"
#include "guards/tags.hpp"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What node 0's deadline line says while `missing` nodes' facts have not come.
void say_who_is_missing(int missing, int first) {
  Line line;
  line << ", waiting for every node to say where it runs: ";
  if (missing == 1) {
    line << "node " << first << " has not";
  } else {
    line << missing << " nodes have not, the first of them node " << first;
  }
  set_waiting(line.view());
}

} // namespace

NodeFacts my_facts(std::string_view host, const LaunchedWorld &launched, std::int64_t startup_us,
                   std::int64_t options) {
  NodeFacts facts;
  set_text(facts.host, host);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    write_cpu_list(set, facts.cpus);
  }
  read_local_placement(std::getenv, launched, facts);
  facts.startup_us = startup_us;
  facts.options = options;
  return facts;
}

std::vector<NodeFacts> gather_facts(const NodeFacts &mine, int my_rank, int num_nodes,
                                    std::int64_t wait_seconds) {
  constexpr int size = static_cast<int>(sizeof(NodeFacts));
  if (my_rank != 0) {
    // Kept to the end of the process: where the wait is bounded, node 0 may never take it, and
    // the send is left to finish, or not, on its own.
    static NodeFacts sent;
    sent = mine;
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Isend(&sent, size, MPI_BYTE, 0, facts_tag, MPI_COMM_WORLD, &request);
    if (wait_seconds == 0) {
      set_waiting(", waiting to tell node 0 where it runs");
      MPI_Wait(&request, MPI_STATUS_IGNORE);
      set_waiting("");
    } else {
      MPI_Request_free(&request);
    }
    return {};
  }
  std::vector<NodeFacts> all(static_cast<std::size_t>(num_nodes));
  std::vector<bool> came(all.size(), false);
  all[0] = mine;
  came[0] = true;
  const auto until = wait_seconds == 0 ? Clock::time_point::max()
                                       : Clock::now() + std::chrono::seconds(wait_seconds);
  int first = 1;
  for (int missing = num_nodes - 1; missing > 0; --missing) {
    say_who_is_missing(missing, first);
    NodeFacts facts;
    MPI_Request request = MPI_REQUEST_NULL;
    MPI_Status status;
    MPI_Irecv(&facts, size, MPI_BYTE, MPI_ANY_SOURCE, facts_tag, MPI_COMM_WORLD, &request);
    int arrived = 0;
    for (MPI_Test(&request, &arrived, &status); arrived == 0;
         MPI_Test(&request, &arrived, &status)) {
      if (Clock::now() >= until) {
        // A receive that has matched nothing is cancelled at once, and then complete.
        MPI_Cancel(&request);
        MPI_Wait(&request, &status);
        int cancelled = 0;
        MPI_Test_cancelled(&status, &cancelled);
        if (cancelled != 0) {
          set_waiting("");
          return all;
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    all[static_cast<std::size_t>(status.MPI_SOURCE)] = facts;
    came[static_cast<std::size_t>(status.MPI_SOURCE)] = true;
    while (first < num_nodes && came[static_cast<std::size_t>(first)]) {
      ++first;
    }
  }
  set_waiting("");
  return all;
}

std::vector<std::string_view> hosts_of(const std::vector<NodeFacts> &all) {
  std::vector<std::string_view> hosts(all.size());
  std::transform(all.begin(), all.end(), hosts.begin(),
                 [](const NodeFacts &facts) { return text_of(facts.host); });
  return hosts;
}
