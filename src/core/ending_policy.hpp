#pragma once
// How a node ends, for each thing that can end it: the one place where that is decided.

#include "core/exit_status.hpp"
#include "core/messages.hpp"

#include <csignal>
#include <cstdint>

/// What ends a node.
enum class Cause : std::uint8_t {
  returned,  ///< main() finished the run; detail: the run's status
  late_stop, ///< a stop signal in MPI's shut-down, whose end did not come; detail: the run's status
  deadline,  ///< RANGE_SUM_TIMEOUT passed
  stop_signal,         ///< a signal that stops a run (SIGINT, SIGTERM, ...); detail: its number
  crash,               ///< SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT; detail: its number
  exit_call,           ///< something called exit(); detail: exit's argument
  quick_exit_call,     ///< something called quick_exit()
  immediate_exit_call, ///< something called _exit(); detail: its argument
  start_failed, ///< the MPI library called exit() or _exit() in its start-up; detail: its argument
  lost_reader,  ///< standard output's reader went away, and SIGPIPE was not ignored
  no_thread,    ///< a thread the node needs could not be made; detail: the error number
  broken_pairs, ///< --pairs found two nodes that could not exchange a message; detail: 0 where
                ///< node 0 said which, else the seconds this node waited for node 0's word
};

inline constexpr int undecided = -1;

/// What happened, and the failed outcome recorded before it (`undecided` while there is none).
struct Happened {
  Cause cause;
  int detail;
  int decided;
};

/// How the node ends.
struct Ending {
  int status; ///< as a shell sees it: 128 + n for a death by signal n
  Say say;    ///< its line
  int die_by; ///< the signal it dies by, its default action restored; 0: it exits with status
  bool chain; ///< a crash: the handler that was there before ours runs (MPI's backtrace)
  bool grace; ///< under a launcher, wait a moment before the job is ended: this ending reaches
              ///< every node at about the same time, and each has its line to say
  bool abort; ///< under hydra, ask it to end the job with `status`, as MPI_Abort does
  friend constexpr bool operator==(const Ending &, const Ending &) = default;
};

/// Decides how a node ends on `what`:
/// - the run's own end (returned) ends with its status and says nothing more: the run's steps
///   have said what they had to; so does a stop signal that came in MPI's shut-down, once the
///   run was complete, where that shut-down did not end soon after (late_stop);
/// - every other cause ends with its own status and line, unless a failed outcome was decided
///   (a refusal, a wrong sum, a split launch): then the node ends with that outcome, silently,
///   since the run has said why it failed and a later stop, crash or lost reader must not hide it
///   (a crash still says its line, which is news, but its handler chain is not run: it would end
///   the process its own way);
/// - a signal that stops a run, or a crash, ends the node by that signal, so that a shell sees it
///   killed by it (a loop stops on Ctrl-C only then); a lost reader too, silently, as for every
///   Unix filter;
/// - an exit(), quick_exit() or _exit() before the outcome is decided is an early end (5), one
///   in MPI's start-up a start-up that failed (1);
/// - pairs that --pairs found broken end the node with their own status (7) without MPI's
///   shut-down, which could wait on the broken path; only a node that heard no word from node 0
///   says so, node 0 having named the pairs for the others;
/// - under hydra every ending but the run's own asks hydra to end the job with its status (a
///   status of 0 needs no asking), and the deadline, a stop and broken pairs wait a moment before.
/// Evaluated in signal handlers too: it only computes.
constexpr Ending how_node_ends(const Happened &what) {
  const bool failed_already = what.decided > 0;
  const Ending keep{what.decided, Say::nothing, 0, false, false, true};
  const auto early = [](Say say) { return Ending{exit_ended_early, say, 0, false, false, true}; };
  switch (what.cause) {
  case Cause::returned:
  case Cause::late_stop:
    return {failed_already ? what.decided : what.detail, Say::nothing, 0, false, false, false};
  case Cause::deadline:
    return failed_already ? keep : Ending{exit_deadline, Say::gave_up, 0, false, true, true};
  case Cause::stop_signal:
    return failed_already ? keep
                          : Ending{128 + what.detail, Say::stopped, what.detail, false, true, true};
  case Cause::crash:
    return failed_already ? Ending{what.decided, Say::crashed, 0, false, false, true}
                          : Ending{128 + what.detail, Say::crashed, what.detail, true, false, true};
  case Cause::lost_reader:
    return failed_already ? keep : Ending{128 + SIGPIPE, Say::nothing, SIGPIPE, false, false, true};
  case Cause::exit_call:
    return failed_already ? keep : early(Say::ended_by_exit);
  case Cause::quick_exit_call:
    return failed_already ? keep : early(Say::ended_by_quick_exit);
  case Cause::immediate_exit_call:
    return failed_already ? keep : early(Say::ended_by_immediate_exit);
  case Cause::start_failed:
    return {exit_system_failed, Say::start_failed, 0, false, false, true};
  case Cause::broken_pairs:
    return failed_already ? keep : Ending{exit_broken_pairs,
                                          what.detail > 0 ? Say::no_pairs_word : Say::nothing,
                                          0,
                                          false,
                                          true,
                                          true};
  case Cause::no_thread:
    break;
  }
  return {exit_system_failed, Say::no_thread, 0, false, false, true};
}

/// The status of a node that could not write its --report as it ended with `status`: a good run
/// fails as one whose output failed (1), since the report is output that was asked for; a
/// failed run keeps its own status, which says more.
constexpr int status_without_report(int status) {
  return status == exit_ok ? exit_system_failed : status;
}
