// The wording of what a run finds and of how a node ends.
#include "core/message_parts.hpp"
#include "core/messages.hpp"

#include <cstring>

namespace {

// A signal by its name ("SIGINT"), or as "signal N" where the C library knows none. Like
// strerrordesc_np, sigabbrev_np reads a table: it takes no lock and allocates nothing.
Line &signal_named(Line &line, int signal) {
  const char *name = sigabbrev_np(signal);
  // sigabbrev_np gives the name without its prefix, "INT" for 2, so "SIG" is put back here. Both
  // arms append to the caller's line and yield that same line, which lets a caller go on writing
  // to it.
  return name == nullptr ? line << "signal " << signal : line << "SIG" << std::string_view(name);
}

} // namespace

Line wrong_sum_message(const NodeName &speaker, const NodeName &node, std::int64_t received,
                       std::int64_t expected) {
  // Line(...) makes a value of its own, so the caller is never left with a reference to the
  // temporary that said_by returned.
  return Line(said_by(speaker) << node << " sent " << received << ", expected " << expected);
}

Line blocks_message(const NodeName &speaker, const NodeName &node, std::int64_t first,
                    std::int64_t last, std::int64_t next, std::int32_t max_number) {
  Line line = said_by(speaker);
  line << "the nodes' blocks do not cover 1.." << max_number << " once each: ";
  // A negative node number means that no node is at fault but the blocks stop too early; first and
  // last are then not used. With next = 9 and max_number = 10 the line says that they end at 8.
  if (node.number < 0) {
    return Line(line << "they end at " << next - 1);
  }
  // next is the lowest number not yet covered, so both a gap and an overlap show: "adds 9..12,
  // where 5 comes next" is a gap, "adds 3..6, where 5 comes next" an overlap.
  return Line(line << node << " adds " << first << ".." << last << ", where " << next
                   << " comes next");
}

Line total_message(const NodeName &speaker, std::int64_t total, std::int32_t max_number,
                   std::int64_t expected) {
  Line line = said_by(speaker);
  line << "the partial sums add up to " << total;
  // With N at 0 or below, "1 + ... + N" would read as nonsense, so N itself is given as the reason
  // and expected is left out.
  if (max_number <= 0) {
    return Line(line << ", where N = " << max_number << " leaves no numbers to add");
  }
  return Line(line << ", where 1 + ... + " << max_number << " is " << expected);
}

Line misplaced_message(const NodeName &speaker, std::string_view what) {
  return Line(said_by(speaker) << "the nodes are not where the launcher put them: " << what);
}

Line pair_failed_message(const NodeName &speaker, const NodeName &a, const NodeName &b,
                         std::int64_t seconds, int more) {
  Line line = said_by(speaker);
  line << "nodes " << a.number << " (host " << a.host << ") and " << b.number << " (host " << b.host
       << ") could not exchange a message within " << seconds << " s";
  // more leaves out the pair already named: failed_pair_lines passes 2 when three pairs of the
  // same two hosts failed, and 0 drops this tail.
  if (more > 0) {
    line << ", nor could " << more << (more == 1 ? " more pair of " : " more pairs of ");
    // failed_pair_lines groups pairs by their two hosts, so the hosts of a and b hold for every
    // pair counted in more; equal names mean pairs within one host.
    if (a.host == b.host) {
      line << "host " << a.host << "'s own nodes";
    } else {
      line << "nodes of hosts " << a.host << " and " << b.host;
    }
  }
  return line;
}

Line host_cut_off_message(const NodeName &speaker, std::string_view host, int first, int nodes,
                          int others, std::int64_t seconds) {
  Line line = said_by(speaker);
  line << "host " << host << ", where ";
  line << "node " << first;
  // nodes counts the first one too, hence the minus one: first = 4 and nodes = 3 give "node 4 and
  // 2 more run".
  if (nodes > 1) {
    line << " and " << (nodes - 1) << " more";
  }
  line << (nodes > 1 ? " run" : " runs");
  // "hosts" needs no singular: failed_pair_lines calls this only with three or more hosts known,
  // so others is at least 2.
  return Line(line << ", could not exchange a message with any of the other " << others
                   << " hosts within " << seconds << " s");
}

Line not_heard_message(const NodeName &speaker, int first, int count, std::int64_t seconds) {
  Line line = said_by(speaker);
  line << "node " << first;
  // The ranks need not be consecutive, so the rest are counted and not written as a range.
  if (count > 1) {
    line << " and " << (count - 1) << (count == 2 ? " more node" : " more nodes");
  }
  // No pair was tested because plan_pairs leaves out a node whose host name is empty.
  return Line(line << " did not tell node 0 where " << (count == 1 ? "it runs" : "they run")
                   << " within " << seconds << " s, so no pair with "
                   << (count == 1 ? "it" : "them") << " was tested");
}

Line unanswered_message(const NodeName &speaker, const NodeName &first, int count,
                        std::int64_t seconds) {
  Line line = said_by(speaker);
  // Unlike in not_heard_message, the node's host can be known here, so it comes as a NodeName and
  // not as a bare rank.
  line << first;
  if (count > 1) {
    line << " and " << (count - 1) << (count == 2 ? " more node" : " more nodes");
  }
  return Line(line << " did not tell node 0 what " << (count == 1 ? "its" : "their")
                   << " pairs came to within " << seconds << " s, so they are not known");
}

Line report_failed_message(const NodeName &speaker, std::string_view file, int error) {
  // The speaker is the subject of this sentence, so it starts from about and not from said_by, and
  // the text goes on with a blank and a verb.
  return Line(about(speaker) << " could not write the report " << file << ": "
                             << error_text(error));
}

Line write_failed_message(const NodeName &speaker) {
  return Line(about(speaker) << " could not write its output");
}

Line ending_line(Say say, const NodeName &speaker, int detail, std::string_view context) {
  Line line = about(speaker);
  // What detail holds depends on say: seconds for gave_up and no_pairs_word, a signal for stopped
  // and crashed, a status for the exits and start_failed, an error number for no_thread. Only
  // gave_up and start_failed use context.
  switch (say) {
  case Say::gave_up:
    line << " gave up after " << detail << " s" << context;
    break;
  case Say::stopped:
    // The text lands in line itself through the reference, so the returned one can be dropped.
    signal_named(line << " stopped by ", detail);
    break;
  case Say::crashed:
    signal_named(line << " crashed with ", detail);
    break;
  case Say::ended_by_exit:
    line << " ended before its run was complete: something called exit(" << detail << ")";
    break;
  case Say::ended_by_quick_exit:
    // No status is printed here, so detail is ignored.
    line << " ended before its run was complete: something called quick_exit()";
    break;
  case Say::ended_by_immediate_exit:
    line << " ended before its run was complete: something called _exit(" << detail << ")";
    break;
  case Say::start_failed:
    // Only the low eight bits are shown, as a parent process sees an exit status: 271 reads as 15,
    // and -1 as 255.
    line << " could not start MPI: the MPI library ended it with status " << (detail & 0xff)
         << " in its start-up" << context;
    break;
  case Say::no_pairs_word:
    line << " had no word from node 0 on the check of every pair within " << detail << " s";
    break;
  case Say::no_thread:
    line << " could not make a thread it needs: " << error_text(detail);
    break;
  case Say::nothing:
    // An empty Line, without even the speaker that was already written to line.
    return {};
  }
  return line;
}
