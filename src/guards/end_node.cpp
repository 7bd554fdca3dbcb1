// Carrying out an ending: its line, hydra told, then the status or the signal; and the hooks
// that bring exit() and quick_exit() here.
#include "guards/end_node.hpp"

#include "guards/hydra.hpp"
#include "guards/messages.hpp"
#include "guards/say.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

// Read by every thread and by signal handlers: lock-free atomics, constant-initialised, so that
// a handler never meets one half made.
constinit std::atomic<int> node{0};
constinit std::atomic<int> hydra{-1};
constinit std::atomic<int> outcome{undecided};
constinit std::atomic<bool> starting{false};
constinit std::atomic<long> grace_ms{0}; // 0 where the launcher started no other node
// The process whose ends these are: a child that a library forked is not the node.
constinit std::atomic<long> node_pid{0};
// What a failed start-up's line adds, written once before any other thread exists.
constinit std::array<char, 160> start_hint{};
constinit std::size_t start_hint_length = 0;
// The host's name, written once before any other thread exists.
constinit std::array<char, 64> host_name{};
constinit std::size_t host_length = 0;
// What the node waits for, for the deadline's line: two copies, the newer one `waiting_newer`.
struct Waiting {
  std::array<char, Line::capacity> text{};
  std::atomic<std::size_t> length{0};
};
constinit std::array<Waiting, 2> waiting{};
constinit std::atomic<unsigned> waiting_newer{0};
// Called as the node ends, but for a crash (set before any other thread exists); it returns the
// status to end with.
using Hook = int (*)(int);
constinit Hook before_leaving = nullptr;
// Who has the process: nobody yet, an ending being carried out, or the run's own end, which
// leaves through exit().
enum Claim : int { unclaimed, claimed, returning };
constinit std::atomic<int> claim{unclaimed};
// The first ending's outcome, for a later one that gives up waiting for it.
constinit std::atomic<int> first_status{-1};
constinit std::atomic<int> first_signal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Set in the thread that returns from main(), whose exit() must run to its end.
constinit thread_local bool this_thread_returns = false;

// A deadline or a stop reaches the run's other nodes within this time of this one, as measured
// under hydra (doc/design.md): their lines need it to leave before the launcher ends the job,
// which hydra does on this node's request and the others as soon as this node has left.
constexpr long grace_on_one_host_ms = 100;
constexpr long grace_across_hosts_ms = 500;
// At most this long a node waits for hydra to end the job once it has asked.
constexpr long hydra_ends_job_ms = 2000;
// Longer than any ending takes to carry itself out: the grace, hydra's pipes emptied (at most
// two seconds), a crash handler's backtrace.
constexpr long wait_for_first_ms = 10000;

void pause_ms(long milliseconds) {
  timespec left{milliseconds / 1000, milliseconds % 1000 * 1'000'000};
  while (nanosleep(&left, &left) != 0) {
  }
}

[[noreturn]] void die_by(int signal) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // Should the signal not end the process (another thread blocks it in vain), its status does.
  std::_Exit(128 + signal);
}

[[noreturn]] void leave(int status, int signal) {
  if (signal != 0) {
    die_by(signal);
  }
  std::_Exit(status);
}

// Returns only when the first ending has not even recorded its outcome in all that time.
void wait_for_first_ending() {
  for (long waited = 0; waited < wait_for_first_ms; waited += 10) {
    pause_ms(10);
  }
  if (const int status = first_status; status >= 0) {
    leave(status, first_signal);
  }
}

void on_exit_call(int status, void * /*unused*/) {
  if (this_thread_returns) {
    return;
  }
  end_node(starting ? Cause::start_failed : Cause::exit_call, status);
}

[[noreturn]] void exit_group(int status) {
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

void on_quick_exit_call() { end_node(Cause::quick_exit_call); }

} // namespace

void set_node(int number) { node = number; }

void set_hydra(int fd, bool others, bool nodes_elsewhere) {
  hydra = fd;
  grace_ms = !others ? 0 : nodes_elsewhere ? grace_across_hosts_ms : grace_on_one_host_ms;
  node_pid = static_cast<long>(getpid());
}

void set_host(std::string_view host) {
  host_length = host.copy(host_name.data(), host_name.size());
}

NodeName identity() { return {node, std::string_view(host_name.data(), host_length)}; }

void set_before_leaving(int (*hook)(int status)) { before_leaving = hook; }

void set_start_hint(std::string_view hint) {
  start_hint_length = hint.copy(start_hint.data(), start_hint.size());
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

void watch_exit_calls() {
  on_exit(on_exit_call, nullptr);
  [[maybe_unused]] const int registered = at_quick_exit(on_quick_exit_call);
}

void begin_run_end(int status) {
  int before = unclaimed;
  if (!claim.compare_exchange_strong(before, returning)) {
    wait_for_first_ending();
  }
  this_thread_returns = true;
  first_status = how_node_ends({Cause::returned, status, outcome}).status;
}

void end_node(Cause cause, int detail, const Chained *chained) {
  int before = unclaimed;
  const bool run_end_claimed = cause == Cause::returned && this_thread_returns;
  if (!run_end_claimed &&
      !claim.compare_exchange_strong(before, cause == Cause::returned ? returning : claimed)) {
    wait_for_first_ending();
  }
  const Ending ending = how_node_ends({cause, detail, outcome});
  first_signal = ending.die_by;
  first_status = ending.status;
  const Waiting &now = waiting[waiting_newer % 2];
  const std::string_view context(now.text.data(), now.length);
  const std::string_view hint(start_hint.data(), start_hint_length);
  say(ending_line(ending.say, identity(), detail,
                  ending.say == Say::gave_up        ? context
                  : ending.say == Say::start_failed ? hint
                                                    : ""));
  int status = ending.status;
  if (before_leaving != nullptr && cause != Cause::crash) {
    status = before_leaving(status);
    first_status = status;
  }
  if (cause == Cause::returned) {
    this_thread_returns = true;
    std::exit(status);
  }
  if (const long grace = grace_ms; ending.grace && status != exit_ok && grace > 0) {
    pause_ms(grace);
  }
  if (const int fd = hydra; ending.abort && status != exit_ok && fd >= 0) {
    hydra_abort(fd, status);
    // hydra ends the job on the request, this process with it. Until then the process stays, as
    // MPI_Abort's does: a node that left at once could close its PMI socket while hydra still
    // answers its library's last request there, and hydra would fail on that (status 255)
    // before it read the request. A crash goes on to its handler's backtrace instead.
    if (!ending.chain) {
      pause_ms(hydra_ends_job_ms);
    }
  }
  if (ending.chain && chained != nullptr && chained->handler != nullptr) {
    chained->handler(detail, chained->info, chained->context);
  }
  leave(status, ending.die_by);
}

// A library's _exit() ends the node through end_node too: Open MPI's failed start-up ends the
// process that way, and a library may end it so in the middle of the run. Calls from within the C
// library (exit()'s own end among them) do not come here; the process's own end, a child that a
// library forked, or an ending already under way leave at once.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): it replaces the C
// library's
extern "C" void _exit(int status) {
  if (this_thread_returns || claim != unclaimed || syscall(SYS_getpid) != node_pid) {
    exit_group(status);
  }
  end_node(starting ? Cause::start_failed : Cause::immediate_exit_call, status);
}
