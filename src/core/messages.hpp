#pragma once
// Every line that range_sum writes on standard error, built without I/O or allocation, so that
// the exact wording can be tested without MPI and a signal handler can build its own line. Each
// names the node that says it, with its host ("node 2 (host c)"), and every node it speaks of.

#include "core/argument.hpp"
#include "core/line.hpp"

#include <cstdint>
#include <string_view>

/// What is wrong with what one node was given beside N, worst last: the order in which a run's
/// refusal names them.
enum class Problem : std::uint8_t {
  none,
  bad_environment_timeout, ///< RANGE_SUM_TIMEOUT is not a whole number of seconds in range
  report_refused,          ///< --report's FILE cannot be, or may not be, written (node 0's)
  bad_timeout,             ///< --timeout's value is not a whole number of seconds in range
  needs_value,             ///< --timeout, --report or --name without a value
  takes_none,              ///< a value given to an option that takes none
  unknown_option,          ///< an option that range_sum does not have
};

/// Why a --report FILE is refused, beside an error number (which is positive).
enum ReportRefusal : std::int8_t {
  not_a_regular_file = -1, ///< a directory, a device, a FIFO, a socket
  a_symbolic_link = -2,    ///< range_sum never writes through one
  not_a_report = -3,       ///< a file that range_sum did not write
};

/// The line a node says as it ends, as the ending policy picks it.
enum class Say : std::uint8_t {
  nothing,
  gave_up,
  stopped,
  crashed,
  ended_by_exit,
  ended_by_quick_exit,
  ended_by_immediate_exit,
  start_failed,
  no_thread,
  no_pairs_word,
};

/// The refusal of `speaker`'s own argument: a missing one, or a number outside the 32-bit range.
/// Empty for an accepted argument.
Line argument_message(const NodeName &speaker, ArgumentStatus status);

/// The refusal of a run whose nodes read different arguments: the lowest and the highest
/// reading (an accepted N below "an N out of range" below "no argument") and a node that had each.
Line disagreement_message(const NodeName &speaker, const NodeName &low_node,
                          const ParsedArgument &low, const NodeName &high_node,
                          const ParsedArgument &high);

/// The refusal of a run whose nodes were given different options: a node with the fewest
/// (by options_key) and one with the most, and what each had.
Line options_disagreement_message(const NodeName &speaker, const NodeName &low_node,
                                  std::int64_t low_key, const NodeName &high_node,
                                  std::int64_t high_key);

/// The refusal of what `who` was given: `problem`, with `text` (the option as given, the value of
/// --timeout or RANGE_SUM_TIMEOUT, quoted up to 40 bytes, or --report's FILE) and `error` (an
/// error number, or a ReportRefusal, for a FILE refused) where `who` is the speaker, who knows
/// them.
Line problem_message(const NodeName &speaker, const NodeName &who, Problem problem,
                     std::string_view text, int error);

/// A launch that MPI did not join into one world: the launcher started `launched` processes, as
/// its variable `variable` says, MPI's world holds `world` of them, and the binary was built for
/// `built_for` ("Open MPI 4.1.4").
Line world_mismatch_message(const NodeName &speaker, std::int64_t launched,
                            std::string_view variable, int world, std::string_view built_for);

/// A partial sum that reached node 0 from `node` differs from the sum of that node's block.
Line wrong_sum_message(const NodeName &speaker, const NodeName &node, std::int64_t received,
                       std::int64_t expected);

/// The nodes' blocks, clamped at N, do not cover 1..N once each: `node` adds `first`..`last`
/// where the next number was `next` (`node` of -1: the blocks end at `next` - 1, short of N).
Line blocks_message(const NodeName &speaker, const NodeName &node, std::int64_t first,
                    std::int64_t last, std::int64_t next, std::int32_t max_number);

/// The partial sums add up to `total`, not to N(N+1)/2 = `expected`.
Line total_message(const NodeName &speaker, std::int64_t total, std::int32_t max_number,
                   std::int64_t expected);

/// A node that --hosts found elsewhere than the launcher put it; `what` names it (misplaced).
Line misplaced_message(const NodeName &speaker, std::string_view what);

/// Two nodes that --pairs found could not exchange a message within `seconds`, and how many
/// `more` pairs of the same two hosts failed too (of the same host's own nodes, where `a` and `b`
/// share one): "nodes 2 (host c) and 3 (host d) could not exchange a message within 5 s".
Line pair_failed_message(const NodeName &speaker, const NodeName &a, const NodeName &b,
                         std::int64_t seconds, int more);

/// A host that --pairs found cut off: none of its pairs with the `others` other hosts (two or
/// more) exchanged a message within `seconds`; `first` is its first node, `nodes` how many it has.
Line host_cut_off_message(const NodeName &speaker, std::string_view host, int first, int nodes,
                          int others, std::int64_t seconds);

/// Nodes that never told node 0 where they run within `seconds`, so that --pairs could test no
/// pair with them: `first` the first of them, `count` (one or more) how many.
Line not_heard_message(const NodeName &speaker, int first, int count, std::int64_t seconds);

/// Nodes that never told node 0 what their pairs came to within `seconds`, so that those pairs'
/// outcomes are not known: `first` the first of them, `count` (one or more) how many.
Line unanswered_message(const NodeName &speaker, const NodeName &first, int count,
                        std::int64_t seconds);

/// `speaker` could not write --report's `file` as the run ended (`error`: errno).
Line report_failed_message(const NodeName &speaker, std::string_view file, int error);

/// `speaker`'s standard output failed (a full disk, a file-size limit, a closed descriptor).
Line write_failed_message(const NodeName &speaker);

/// The line that `speaker` says as it ends the way `say` names, with the cause's `detail`: the
/// deadline's seconds ("node R (host H) gave up after S s", and then `context`, what it was
/// waiting for), the signal that stopped it or that it crashed with (named as SIGINT, or
/// "signal N" where range_sum knows no name), exit()'s argument (for a start-up that failed, the
/// status the process would have had, and then `context`, what it may have come from), the
/// seconds it waited for --pairs' word, or pthread_create's error number. Empty for Say::nothing.
Line ending_line(Say say, const NodeName &speaker, int detail, std::string_view context = {});
