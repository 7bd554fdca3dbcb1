// The wording of every refusal: of N, of the options, of FILE, of a launch split into worlds.
#include "core/launcher.hpp"
#include "core/message_parts.hpp"
#include "core/messages.hpp"
#include "core/options.hpp"

namespace {

// Worded to follow both "N is " and "N must be " in argument_message.
constexpr std::string_view accepted_range = "an integer from -2147483648 to 2147483647";

// Appends to the caller's line and returns that same line, so the caller can go on with the
// sentence. The value is printed only for an accepted argument; the other two states are told in
// words.
Line &describe(Line &line, const ParsedArgument &argument) {
  switch (argument.status) {
  case ArgumentStatus::ok:
    return line << "N = " << argument.value;
  case ArgumentStatus::out_of_range:
    return line << "an N out of range";
  case ArgumentStatus::missing:
    break;
  }
  return line << "no argument";
}

// The options that options_key encoded.
Line &describe_options(Line &line, std::int64_t key) {
  // Works from the encoded key alone, so one node can describe another's options without having
  // its command line.
  const SharedOptions options = options_from_key(key);
  // Empty until an option has been written, then a blank. It serves both as the separator and, at
  // the end, as the sign that nothing was given: --report and --hosts give "--report --hosts", and
  // no option at all gives "no options".
  std::string_view gap;
  const auto put = [&line, &gap](bool given, std::string_view option) {
    if (given) {
      line << gap << option;
      gap = " ";
    }
  };
  // Zero counts as given, since --timeout=0 asks for no deadline; only a negative value means that
  // the option is absent.
  if (options.timeout >= 0) {
    line << "--timeout=" << options.timeout;
    gap = " ";
  }
  put(options.report, "--report");
  put(options.hosts, "--hosts");
  put(options.pairs, "--pairs");
  put(options.help, "--help");
  put(options.version, "--version");
  return gap.empty() ? line << "no options" : line;
}

// The sentence's common tail, which must read well after both "must be " and "is not ".
Line &seconds_range(Line &line) {
  return line << "a whole number of seconds from 0 to " << max_timeout_seconds
              << " (0 for no deadline)";
}

// One number carries two kinds of cause: the negative ReportRefusal values get their own wording,
// and anything else is taken as an error number and goes through error_text.
Line &report_refusal(Line &line, std::string_view file, int error) {
  switch (error) {
  case not_a_regular_file:
    return line << "will not write the report to " << file << ": it is not a regular file";
  case a_symbolic_link:
    return line << "will not write the report through " << file << ": it is a symbolic link";
  case not_a_report:
    return line << "will not write the report over " << file
                << ": it is not empty and not a report of range_sum's";
  default:
    return line << "cannot write the report " << file << ": " << error_text(error);
  }
}

} // namespace

Line argument_message(const NodeName &speaker, ArgumentStatus status) {
  switch (status) {
  case ArgumentStatus::missing:
    // The appends return a reference to the temporary from said_by, so the result is copied into a
    // Line before that temporary ends with the statement.
    return Line(said_by(speaker) << "missing argument N; usage: range_sum [OPTION]... N, where "
                                    "N is "
                                 << accepted_range);
  case ArgumentStatus::out_of_range:
    return Line(said_by(speaker) << "N is out of range; N must be " << accepted_range);
  case ArgumentStatus::ok:
    break;
  }
  // An accepted argument gives an empty line, without even the speaker's prefix, so empty() tells
  // a caller that there is nothing to say.
  return {};
}

Line disagreement_message(const NodeName &speaker, const NodeName &low_node,
                          const ParsedArgument &low, const NodeName &high_node,
                          const ParsedArgument &high) {
  Line line = said_by(speaker);
  // The inner appends run before describe adds its part, and the rest follows on the line it
  // returns. An N of 5 against a missing one reads "node 0 (host a) has N = 5, node 2 (host c) has
  // no argument".
  describe(line << "the nodes were given different arguments: " << low_node << " has ", low)
      << ", " << high_node << " has ";
  describe(line, high) << "; every node must be started with the same N";
  return line;
}

Line options_disagreement_message(const NodeName &speaker, const NodeName &low_node,
                                  std::int64_t low_key, const NodeName &high_node,
                                  std::int64_t high_key) {
  Line line = said_by(speaker);
  // Chained like disagreement_message, with each key decoded in its turn; a node without options
  // reads "has no options".
  describe_options(line << "the nodes were given different options: " << low_node << " has ",
                   low_key)
      << ", " << high_node << " has ";
  describe_options(line, high_key) << "; every node must be started with the same options";
  return line;
}

Line problem_message(const NodeName &speaker, const NodeName &who, Problem problem,
                     std::string_view text, int error) {
  Line line = said_by(speaker);
  // Nodes are compared by number, not by host, since several may share a host. The number decides
  // whether `text` may be quoted: for another node it is left out, and the line only names that
  // node.
  const bool own = who.number == speaker.number;
  // Forty bytes at most, so that a long argument cannot use up the Line's 480 and push out the
  // advice after it. A shorter text is kept whole, and the cut may split a multi-byte character. A
  // FILE is not cut here.
  const std::string_view quoted = text.substr(0, 40);
  switch (problem) {
  case Problem::bad_environment_timeout:
  case Problem::bad_timeout: {
    const std::string_view what =
        problem == Problem::bad_timeout ? "--timeout" : "RANGE_SUM_TIMEOUT";
    if (own) {
      // For a --timeout of "abc" this gives "--timeout must be a whole number of seconds from 0 to
      // ..., not 'abc'".
      seconds_range(line << what << " must be ") << ", not '" << quoted << "'";
    } else {
      seconds_range(line << what << " on " << who << " is not ");
    }
    break;
  }
  case Problem::report_refused:
    // Neither `who` nor `own` plays a part here: the refusal reads as the speaker's own, and
    // `error` picks its wording.
    report_refusal(line, text, error);
    break;
  case Problem::needs_value:
  case Problem::takes_none:
  case Problem::unknown_option: {
    // Each text starts with the quote that closes the option's name, as in "'--foo' is not an
    // option". They are used only for the speaker's own option.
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
    // A new, empty Line is returned because `line` already holds the speaker's prefix and would
    // not test as empty.
    return {};
  }
  return line;
}

Line world_mismatch_message(const NodeName &speaker, std::int64_t launched,
                            std::string_view variable, int world, std::string_view built_for) {
  // `variable` is used twice: it is shown with its value, as in "PMI_SIZE=4", and
  // launcher_named_by turns it into the launcher's name. A variable that function does not know
  // reads "no launcher".
  return Line(said_by(speaker) << "the launcher started " << launched << " processes (" << variable
                               << "=" << launched << "), but MPI joined only " << world
                               << " of them into this world: this range_sum was built "
                               << "for " << built_for << " and was started by "
                               << launcher_named_by(variable)
                               << "; start it with its own MPI's mpiexec, or srun with the --mpi= "
                                  "that its MPI needs (pmix for Open MPI, pmi2 for MPICH)");
}
