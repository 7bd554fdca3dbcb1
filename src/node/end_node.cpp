// Carrying out an ending: its line, the report, hydra told, then the status or the signal; and
// the hooks that bring exit(), quick_exit() and _exit() here.
#include "node/end_node.hpp"

#include "node/hydra.hpp"
#include "node/identity.hpp"
#include "node/streams.hpp"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

using Hook = int (*)(int);
constinit std::atomic<Hook> before_leaving{nullptr};
// Whether an ending has the process, and its outcome, for a later one that gives up waiting.
constinit std::atomic<bool> claimed{false};
constinit std::atomic<int> first_status{-1};
constinit std::atomic<int> first_signal{0};
// Set as the run's own end leaves through exit(), whose hooks then let it go on.
constinit std::atomic<bool> leaving_by_exit{false};
// The C library's _exit (or a sanitizer's, before it), found once before any other thread.
using Exit = void (*)(int);
constinit Exit next_exit = nullptr;

constexpr long hydra_ends_job_ms = 2000;  // the longest a node waits for hydra once it asked
constexpr long wait_for_first_ms = 10000; // longer than any ending takes to carry itself out

void pause_ms(long milliseconds) {
  timespec left{milliseconds / 1000, milliseconds % 1000 * 1'000'000};
  while (nanosleep(&left, &left) != 0) {
  }
}

[[noreturn]] void leave(int status, int signal) {
  if (signal != 0) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
  }
  std::_Exit(status);
}

void on_exit_call(int status, void * /*unused*/) {
  if (in_node_process() && !leaving_by_exit) {
    end_node(starting_mpi() ? Cause::start_failed : Cause::exit_call, status);
  }
}

void on_quick_exit_call() {
  if (in_node_process()) {
    end_node(Cause::quick_exit_call);
  }
}

} // namespace

void find_next_exit() {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym's way to a function
  next_exit = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "_exit"));
}

void watch_exit_calls() {
  on_exit(on_exit_call, nullptr);
  [[maybe_unused]] const int registered = at_quick_exit(on_quick_exit_call);
}

void set_before_leaving(int (*hook)(int status)) { before_leaving = hook; }

void end_node(Cause cause, int detail, const Chained *chained) {
  if (claimed.exchange(true) && cause != Cause::crash) {
    pause_ms(wait_for_first_ms);
    leave(first_status >= 0 ? first_status.load() : exit_system_failed, first_signal);
  }
  const Ending ending = how_node_ends({cause, detail, decided_outcome()});
  first_signal = ending.die_by;
  first_status = ending.status;
  const std::string_view context = ending.say == Say::gave_up        ? waiting_for()
                                   : ending.say == Say::start_failed ? start_hint()
                                                                     : std::string_view();
  say(ending_line(ending.say, identity(), detail, context));
  int status = ending.status;
  const bool may_allocate = cause != Cause::crash && cause != Cause::quick_exit_call &&
                            cause != Cause::immediate_exit_call;
  if (const Hook hook = before_leaving.load(); hook != nullptr && may_allocate) {
    first_status = status = hook(status);
  }
  if (cause == Cause::returned) {
    leaving_by_exit = true;
    std::exit(status);
  }
  if (const long grace = grace_ms(); ending.grace && status != exit_ok && grace > 0) {
    pause_ms(grace);
  }
  if (const int fd = hydra_fd(); ending.abort && status != exit_ok && fd >= 0) {
    hydra_abort(fd, status);
    // hydra ends the job on the request, this process with it. Until then the process stays, as
    // MPI_Abort's does: a node that left at once could close its PMI socket while hydra still
    // answers its library's last request there, and hydra would fail on that (status 255). A
    // crash goes on to its handler's backtrace instead.
    if (!ending.chain) {
      pause_ms(hydra_ends_job_ms);
      // hydra did not: it ignores the request once it has taken a signal itself, and then counts
      // a death by a signal as 0 among statuses, where it ORs an exit status.
      std::_Exit(status);
    }
  }
  if (ending.chain && chained != nullptr && chained->handler != nullptr) {
    chained->handler(detail, chained->info, chained->context);
  }
  leave(status, ending.die_by);
}

// A library's _exit() ends the node through end_node too: Open MPI's failed start-up ends the
// process that way, and a library may end it so in the middle of the run, where hydra would
// count the status 0 as a success. Weak, so that a static link takes the C library's instead;
// exported by the link's dynamic list, so that the libraries' calls come here. Calls from within
// the C library (exit()'s own end) do not come here.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): it replaces libc's
extern "C" [[gnu::weak]] void _exit(int status) {
  if (in_node_process() && !leaving_by_exit && !claimed) {
    end_node(starting_mpi() ? Cause::start_failed : Cause::immediate_exit_call, status);
  }
  if (const Exit real = next_exit; real != nullptr) {
    real(status);
  }
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}
