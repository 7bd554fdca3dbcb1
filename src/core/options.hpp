#pragma once
// The command line: range_sum [OPTION]... N, by GNU's conventions.

#include <cstdint>
#include <string_view>

/// What went wrong with the options of one node's command line, if anything.
enum class OptionProblem : std::uint8_t {
  none,
  unknown,     ///< an option that range_sum does not have
  needs_value, ///< --timeout, --report or --name without its value (or an empty FILE or NAME)
  takes_none,  ///< a value given to an option that takes none (--hosts=1, --help=x)
  bad_timeout, ///< --timeout's value is not a whole number of seconds in range
};

/// One node's command line, read: the options and the text of N.
struct CommandLine {
  const char *n_text = nullptr; ///< N's text: the first operand; null when there is none
  bool help = false;            ///< --help
  bool version = false;         ///< --version
  bool hosts = false;           ///< --hosts
  bool pairs = false;           ///< --pairs
  const char *report = nullptr; ///< --report=FILE's FILE; null without it
  const char *name = nullptr;   ///< --name=NAME's NAME, the run's name in its report
  std::int64_t timeout = -1;    ///< --timeout=S's S, or -1 without it (or when refused)
  OptionProblem problem = OptionProblem::none;
  std::string_view problem_text; ///< the option as given (up to its '='), or a bad --timeout's
                                 ///< value
};

/// Whether `argument` is an option: "--" and a letter. Everything else, "-5", "+42", "  7",
/// "12abc", "abc" and "--" itself among them, is an operand, which atoi's rules read as N.
constexpr bool is_option(std::string_view argument) {
  return argument.size() > 2 && argument.starts_with("--") &&
         ((argument[2] >= 'a' && argument[2] <= 'z') || (argument[2] >= 'A' && argument[2] <= 'Z'));
}

/// Reads argv[1..argc-1]: options anywhere before "--" (which ends them), "--timeout=S" or
/// "--timeout S" (and so --report and --name); N is the first operand, later operands are
/// ignored, as atoi ignores what follows a number. The first problem found is kept, with the
/// option it is with; a command line with a problem is refused, --help and --version included.
CommandLine read_command_line(int argc, const char *const *argv);

/// The options that every node must share, as options_key encodes them.
struct SharedOptions {
  std::int64_t timeout; ///< --timeout's seconds, or -1 without it
  bool report;          ///< --report was given (node 0 alone writes it: FILE and NAME may differ)
  bool hosts;           ///< --hosts
  bool pairs;           ///< --pairs
  bool help;            ///< --help
  bool version;         ///< --version
};

/// Encodes the options that every node must share as one number that nodes can compare in a
/// reduction: two nodes' keys are equal exactly when they were given the same options. A refused
/// option counts as none, since it is refused on its own.
constexpr std::int64_t options_key(const CommandLine &line) {
  return (line.timeout + 1) << 6 | (line.help ? 32 : 0) | (line.version ? 16 : 0) |
         (line.pairs ? 4 : 0) | (line.report != nullptr ? 2 : 0) | (line.hosts ? 1 : 0);
}

/// The options that options_key encoded as `key`.
constexpr SharedOptions options_from_key(std::int64_t key) {
  return {(key >> 6) - 1, (key & 2) != 0,  (key & 1) != 0,
          (key & 4) != 0, (key & 32) != 0, (key & 16) != 0};
}
