// Who the node is and what it is doing, for the lines and the endings.
#include "node/identity.hpp"

#include "node/end_node.hpp"
#include "node/signals.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace {

// Read by every thread and by signal handlers: lock-free atomics and buffers written before any
// other thread exists, constant-initialised, so that a handler never meets one half made.
constinit std::atomic<long> node_pid{0};
constinit std::atomic<int> node{0};
constinit std::atomic<int> hydra{-1};
constinit std::atomic<long> grace{0}; // 0 where the launcher started no other node
constinit std::atomic<int> outcome{undecided};
constinit std::atomic<bool> starting{false};
constinit std::atomic<int> shut_down_status{-1}; // the run's status in its shut-down
constinit std::atomic<bool> ending_run{false};   // awaiting the verdict, or past it
constinit std::array<char, 64> host_name{};
constinit std::array<char, 200> hint{};
struct Waiting {
  std::array<char, Line::capacity> text{};
  std::atomic<std::size_t> length{0};
};
constinit std::array<Waiting, 2> waiting{};
constinit std::atomic<unsigned> waiting_newer{0};

// A deadline or a stop reaches the run's other nodes within this time of this one: the nodes
// start a few hundred milliseconds apart on a busy host, more across hosts (over ssh), and each
// has its line to say before the launcher ends the job, which it does once one node has left.
constexpr long grace_on_one_host_ms = 500;
constexpr long grace_across_hosts_ms = 1000;

template <std::size_t Size> std::string_view text_in(const std::array<char, Size> &buffer) {
  return {buffer.data(), std::char_traits<char>::length(buffer.data())};
}

} // namespace

void mark_node_process() { node_pid = syscall(SYS_getpid); }

void start_node(std::string_view host) {
  host.substr(0, host_name.size() - 1).copy(host_name.data(), host_name.size() - 1);
}

bool in_node_process() { return syscall(SYS_getpid) == node_pid; }

void set_node(int number) { node = number; }

NodeName identity() { return {node, text_in(host_name)}; }

void set_launch(int hydra_fd, bool others, bool nodes_elsewhere) {
  hydra = hydra_fd;
  grace = !others ? 0 : nodes_elsewhere ? grace_across_hosts_ms : grace_on_one_host_ms;
}

void set_start_hint(std::string_view text) {
  text.substr(0, hint.size() - 1).copy(hint.data(), hint.size() - 1);
}

void set_waiting(std::string_view what) {
  const unsigned next = (waiting_newer + 1) % 2;
  waiting[next].length = what.copy(waiting[next].text.data(), waiting[next].text.size());
  waiting_newer = next;
}

void decide(int status) {
  if (status != exit_ok) {
    outcome = status;
  }
}

void set_starting_mpi(bool under_way) { starting = under_way; }

void set_run_ending() { ending_run = true; }

void set_shutting_down(int status) {
  ending_run = true;
  shut_down_status = status;
  wake_watch();
}

int decided_outcome() { return outcome; }

std::string_view waiting_for() {
  const Waiting &now = waiting[waiting_newer % 2];
  return {now.text.data(), now.length};
}

std::string_view start_hint() { return text_in(hint); }

int hydra_fd() { return hydra; }

long grace_ms() { return grace; }

bool starting_mpi() { return starting; }

int status_in_shut_down() { return shut_down_status; }

bool run_ending() { return ending_run; }
