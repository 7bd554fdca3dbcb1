#pragma once
// The command line: range_sum [OPTION]... N, by GNU's conventions, pure text work.

#include <cstdint>
#include <string_view>

/// What went wrong with the options of one node's command line, if anything.
enum class OptionProblem : std::uint8_t {
  none,
  unknown,     ///< an option that range_sum does not have
  needs_value, ///< --timeout or --report without its value
  takes_none,  ///< a value given to an option that takes none (--hosts=1)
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
  std::int64_t timeout = -1;    ///< --timeout=S's S, or -1 without it (or when refused)
  OptionProblem problem = OptionProblem::none;
  std::string_view problem_text; ///< the option the problem is with, as given (up to its '='),
                                 ///< or for bad_timeout the value given
};

/// Whether `argument` is an option: "--" and a letter. Everything else, "-5", "+42", "  7",
/// "12abc", "abc" and "--" itself among them, is an operand, which atoi's rules read as N.
constexpr bool is_option(std::string_view argument) {
  return argument.size() > 2 && argument.substr(0, 2) == "--" &&
         ((argument[2] >= 'a' && argument[2] <= 'z') || (argument[2] >= 'A' && argument[2] <= 'Z'));
}

/// Reads whole seconds from 0 to 2147483647, digits only; -1 for anything else.
constexpr std::int64_t read_seconds(std::string_view text) {
  if (text.empty()) {
    return -1;
  }
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return -1;
    }
    value = value * 10 + (c - '0');
    if (value > 2147483647) {
      return -1;
    }
  }
  return value;
}

/// Reads argv[1..argc-1] by GNU's conventions: options anywhere before "--" (which ends them),
/// "--timeout=S" or "--timeout S", "--report=FILE" or "--report FILE"; N is the first operand and
/// later operands are ignored, as atoi ignores what follows a number. The first problem found is
/// kept, with the option it is with; reading goes on, so that --help still shows the help.
constexpr CommandLine read_command_line(int argc, const char *const *argv) {
  CommandLine line;
  const auto problem = [&line](OptionProblem what, std::string_view option) {
    if (line.problem == OptionProblem::none) {
      line.problem = what;
      line.problem_text = option;
    }
  };
  bool options_end = false;
  for (int at = 1; at < argc; ++at) {
    const std::string_view argument = argv[at];
    if (options_end || !is_option(argument)) {
      if (!options_end && argument == "--") {
        options_end = true;
      } else if (line.n_text == nullptr) {
        line.n_text = argv[at];
      }
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const bool has_value = equals != std::string_view::npos;
    const char *value = has_value ? argv[at] + equals + 1 : nullptr;
    if (name == "--timeout" || name == "--report") {
      if (!has_value) {
        if (at + 1 >= argc) {
          problem(OptionProblem::needs_value, name);
          continue;
        }
        value = argv[++at];
      }
      if (name == "--report") {
        line.report = value;
      } else if ((line.timeout = read_seconds(value)) < 0) {
        problem(OptionProblem::bad_timeout, value);
      }
    } else if (name == "--help" || name == "--version" || name == "--hosts" || name == "--pairs") {
      if (has_value) {
        problem(OptionProblem::takes_none, name);
      }
      (name == "--help"      ? line.help
       : name == "--version" ? line.version
       : name == "--hosts"   ? line.hosts
                             : line.pairs) = true;
    } else {
      problem(OptionProblem::unknown, name);
    }
  }
  return line;
}

/// The options that every node must share, as options_key encodes them.
struct SharedOptions {
  std::int64_t timeout; ///< --timeout's seconds, or -1 without it
  bool report;          ///< --report was given (only node 0 writes it, so its FILE may differ)
  bool hosts;           ///< --hosts
  bool pairs;           ///< --pairs
};

/// Encodes the options that every node must share as one number that nodes can compare in a
/// reduction: two nodes' keys are equal exactly when they were given the same options. A
/// refused option counts as none, since it is refused on its own.
constexpr std::int64_t options_key(const CommandLine &line) {
  return (line.timeout + 1) << 3 | (line.pairs ? 4 : 0) | (line.report != nullptr ? 2 : 0) |
         (line.hosts ? 1 : 0);
}

/// The options that options_key encoded as `key`.
constexpr SharedOptions options_from_key(std::int64_t key) {
  return {(key >> 3) - 1, (key & 2) != 0, (key & 1) != 0, (key & 4) != 0};
}
