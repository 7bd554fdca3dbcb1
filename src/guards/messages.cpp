// The wording of every line on standard error; nothing here may allocate or lock.
#include "guards/messages.hpp"

#include "guards/run_environment.hpp"
#include "site/options.hpp"

#include <array>
#include <csignal>
#include <cstring>
#include <utility>

namespace {

// Turns the facts of a refusal, a failed check or an ending into one finished line of text, which
// the caller gets back by value; nothing is written out here. A message starts from one of two
// prefixes, depending on whether the speaker reports on the run or on itself, and the rest is
// appended to the same fixed buffer. The helpers take that buffer by reference and return it, so
// that a call to one can stand in the middle of a chain of appends. Where there is nothing to say,
// the result is an empty Line without even the prefix. No state is kept between calls.
constexpr std::string_view accepted_range = "an integer from -2147483648 to 2147483647";

// "range_sum: node 0 (host a): ", before what a node says of the run or of other nodes.
Line said_by(const NodeName &speaker) {
  Line line;
  line << "range_sum: " << speaker << ": ";
  return line;
}

// "range_sum: node 2 (host c)", before what a node says of itself.
Line about(const NodeName &speaker) {
  Line line;
  line << "range_sum: " << speaker;
  return line;
}

Line &describe(Line &line, const ParsedArgument &argument) {
  switch (argument.status) {
  case ArgumentStatus::ok:
    return line << "N = " << argument.value;
  case ArgumentStatus::out_of_range:
    return line << "an N out of range";
  case ArgumentStatus::missing:
    // A missing argument leaves the switch for the return below it, so every path returns the
    // line.
    break;
  }
  return line << "no argument";
}

// The options that options_key encoded.
Line &describe_options(Line &line, std::int64_t key) {
  const SharedOptions options = options_from_key(key);
  // A negative timeout means that the option was not given; 0 was given, and is shown as
  // --timeout=0.
  if (options.timeout < 0 && !options.report && !options.hosts && !options.pairs) {
    return line << "no options";
  }
  // Empty until an option has been written, so that a space comes only between two: a timeout of
  // 30 with pairs gives "--timeout=30 --pairs", pairs alone "--pairs".
  std::string_view gap;
  if (options.timeout >= 0) {
    line << "--timeout=" << options.timeout;
    gap = " ";
  }
  if (options.report) {
    line << gap << "--report";
    gap = " ";
  }
  if (options.hosts) {
    line << gap << "--hosts";
    gap = " ";
  }
  if (options.pairs) {
    line << gap << "--pairs";
  }
  return line;
}

Line &seconds_range(Line &line) {
  return line << "a whole number of seconds from 0 to " << max_timeout_seconds
              << " (0 for no deadline)";
}

// The signals that range_sum takes or catches, by name; any other as "signal N".
Line &signal_named(Line &line, int signal) {
  // Built at compile time, so a signal handler that gets here meets no first-call initialisation.
  // The size must follow the entries: one entry too many does not compile, one too few leaves a
  // pair of signal 0 and an empty name.
  static constexpr std::array<std::pair<int, std::string_view>, 18> names = {{
      {SIGINT, "SIGINT"},
      {SIGTERM, "SIGTERM"},
      {SIGHUP, "SIGHUP"},
      {SIGQUIT, "SIGQUIT"},
      {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},
      {SIGALRM, "SIGALRM"},
      {SIGXCPU, "SIGXCPU"},
      {SIGPWR, "SIGPWR"},
      {SIGTSTP, "SIGTSTP"},
      {SIGPIPE, "SIGPIPE"},
      {SIGXFSZ, "SIGXFSZ"},
      {SIGSEGV, "SIGSEGV"},
      {SIGBUS, "SIGBUS"},
      {SIGFPE, "SIGFPE"},
      {SIGILL, "SIGILL"},
      {SIGABRT, "SIGABRT"},
      {SIGKILL, "SIGKILL"},
  }};
  for (const auto &[number, name] : names) {
    if (number == signal) {
      return line << name;
    }
  }
  return line << "signal " << signal;
}

// strerrordesc_np reads a table: unlike strerror it takes no lock and allocates nothing.
std::string_view error_text(int error) {
  // Null for a number that the table does not know, which must be caught before a string_view is
  // made from it. The text is static, so the returned view stays valid.
  const char *text = strerrordesc_np(error);
  return text == nullptr ? "unknown error" : text;
}

} // namespace

Line argument_message(const NodeName &speaker, ArgumentStatus status) {
  switch (status) {
  case ArgumentStatus::missing:
    // Appending returns a reference to the temporary that said_by made, so the line is copied out
    // of it before the full expression ends and the temporary dies.
    return Line(said_by(speaker) << "missing argument N; usage: range_sum [OPTION]... N, where "
                                    "N is "
                                 << accepted_range);
  case ArgumentStatus::out_of_range:
    return Line(said_by(speaker) << "N is out of range; N must be " << accepted_range);
  case ArgumentStatus::ok:
    break;
  }
  // An accepted argument has no message.
  return {};
}

Line disagreement_message(const NodeName &speaker, const NodeName &low_node,
                          const ParsedArgument &low, const NodeName &high_node,
                          const ParsedArgument &high) {
  Line line = said_by(speaker);
  // describe hands back the line it was given, so the text after it lands behind the first node's
  // argument; the next statement goes on from there with the second node's.
  describe(line << "the nodes were given different arguments: " << low_node << " has ", low)
      << ", " << high_node << " has ";
  describe(line, high) << "; every node must be started with the same N";
  return line;
}

Line options_disagreement_message(const NodeName &speaker, const NodeName &low_node,
                                  std::int64_t low_key, const NodeName &high_node,
                                  std::int64_t high_key) {
  Line line = said_by(speaker);
  describe_options(line << "the nodes were given different options: " << low_node << " has ",
                   low_key)
      << ", " << high_node << " has ";
  describe_options(line, high_key) << "; every node must be started with the same options";
  return line;
}

Line problem_message(const NodeName &speaker, const NodeName &who, Problem problem,
                     std::string_view text, int error) {
  Line line = said_by(speaker);
  // Decides whether the rejected text is quoted: the speaker quotes its own, but for another node
  // it names only that node and what was refused.
  const bool own = who.number == speaker.number;
  // Cut so that a long argument leaves room for the words after it. A shorter or empty text is
  // taken whole, since substr from 0 accepts any length.
  const std::string_view quoted = text.substr(0, 40);
  switch (problem) {
  case Problem::bad_environment_timeout:
    if (own) {
      seconds_range(line << "RANGE_SUM_TIMEOUT must be ") << ", not '" << quoted << "'";
    } else {
      seconds_range(line << "RANGE_SUM_TIMEOUT on " << who << " is not ");
    }
    break;
  case Problem::bad_timeout:
    if (own) {
      seconds_range(line << "--timeout must be ") << ", not '" << quoted << "'";
    } else {
      seconds_range(line << "--timeout on " << who << " is not ");
    }
    break;
  case Problem::report_unwritable:
    // Takes the whole text, not the cut one; only the line's capacity bounds it, and the reason
    // comes after it.
    line << "cannot write the report " << text << ": " << error_text(error);
    break;
  case Problem::needs_value:
  case Problem::takes_none:
  case Problem::unknown_option: {
    // Each ending begins with the quote mark that closes the argument: "'--report" and "' takes no
    // value" join into one phrase.
    const std::string_view what = problem == Problem::needs_value  ? "' needs a value"
                                  : problem == Problem::takes_none ? "' takes no value"
                                                                   : "' is not an option";
    if (own) {
      line << "'" << quoted << what;
    } else {
      line << who << " was given an option that is refused";
    }
    line << "; see range_sum --help";
    break;
  }
  case Problem::none:
    // Drops the prefix already in the line, so that the caller gets an empty one.
    return {};
  }
  return line;
}

Line world_mismatch_message(const NodeName &speaker, std::int64_t launched,
                            std::string_view variable, int world) {
  return Line(said_by(speaker)
              << "the launcher started " << launched << " processes (" << variable << "="
              << launched << "), but MPI joined only " << world
              << " of them into this world: the program was built for another MPI than the "
                 "launcher's, or srun ran it without the --mpi= that its MPI needs (pmix for "
                 "Open MPI, pmi2 for MPICH)");
}

Line wrong_sum_message(const NodeName &speaker, const NodeName &node, std::int64_t received,
                       std::int64_t expected) {
  return Line(said_by(speaker) << node << " sent " << received << ", expected " << expected);
}

Line misplaced_message(const NodeName &speaker, std::string_view what) {
  return Line(said_by(speaker) << "the nodes are not where the launcher put them: " << what);
}

Line pair_failed_message(const NodeName &speaker, const NodeName &a, const NodeName &b,
                         std::int64_t seconds, int more) {
  Line line = said_by(speaker);
  // Written out piece by piece, since one "nodes" serves both numbers. The hosts are therefore
  // printed as given, without the check for an unknown host that appending a NodeName makes.
  line << "nodes " << a.number << " (host " << a.host << ") and " << b.number << " (host " << b.host
       << ") could not exchange a message within " << seconds << " s";
  // Counts the failed pairs besides the one named. With 2 more between hosts a and b the line goes
  // on ", nor could 2 more pairs of nodes of hosts a and b"; with 1 more inside host a, ", nor
  // could 1 more pair of host a's own nodes".
  if (more > 0) {
    line << ", nor could " << more << (more == 1 ? " more pair of " : " more pairs of ");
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
  // The count includes the node just named, hence the 1 taken off: 3 nodes from node 4 on give
  // "node 4 and 2 more run", a single one "node 4 runs".
  if (nodes > 1) {
    line << " and " << (nodes - 1) << " more";
  }
  line << (nodes > 1 ? " run" : " runs");
  return Line(line << ", could not exchange a message with any of the other " << others
                   << " hosts within " << seconds << " s");
}

Line not_heard_message(const NodeName &speaker, int first, int count, std::int64_t seconds) {
  Line line = said_by(speaker);
  line << "node " << first;
  // Here too the count includes the first node. A count of 2 from node 5 gives "node 5 and 1 more
  // node", and the verb and pronouns below turn plural on the same count.
  if (count > 1) {
    line << " and " << (count - 1) << (count == 2 ? " more node" : " more nodes");
  }
  return Line(line << " did not tell node 0 where " << (count == 1 ? "it runs" : "they run")
                   << " within " << seconds << " s, so no pair with "
                   << (count == 1 ? "it" : "them") << " was tested");
}

Line report_failed_message(const NodeName &speaker, std::string_view file, int error) {
  return Line(about(speaker) << " could not write the report " << file << ": "
                             << error_text(error));
}

Line write_failed_message(const NodeName &speaker) {
  return Line(about(speaker) << " could not write its output");
}

// What detail holds depends on say: seconds for gave_up and no_pairs_word, a signal's number for
// stopped and crashed, the argument of the call for the exits and start_failed, an error number
// for no_thread. context is used only by gave_up and start_failed, and brings its own leading
// punctuation, as it is appended directly.
Line ending_line(Say say, const NodeName &speaker, int detail, std::string_view context) {
  Line line = about(speaker);
  switch (say) {
  case Say::gave_up:
    line << " gave up after " << detail << " s" << context;
    break;
  case Say::stopped:
    signal_named(line << " stopped by ", detail);
    break;
  case Say::crashed:
    signal_named(line << " crashed with ", detail);
    break;
  case Say::ended_by_exit:
    line << " ended before its run was complete: something called exit(" << detail << ")";
    // Shows the argument as it was passed, so a call with -1 reads exit(-1).
    break;
  case Say::ended_by_quick_exit:
    line << " ended before its run was complete: something called quick_exit()";
    break;
  case Say::ended_by_immediate_exit:
    line << " ended before its run was complete: something called _exit(" << detail << ")";
    break;
  case Say::start_failed:
    // A parent process sees only the low eight bits of an exit argument, so those are shown: -1
    // reads as 255.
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
    // A silent ending gives an empty line, not the bare prefix, so that the caller can tell by
    // empty() that there is nothing to write.
    return {};
  }
  return line;
}
