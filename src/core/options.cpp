// The command line, read by GNU's conventions.
#include "core/options.hpp"

#include "core/numbers.hpp"

// Walks argv once from left to right, sorting each argument into option or operand and filling the
// CommandLine as it goes. A problem does not end the walk: the first is kept and reading goes on,
// so a caller must look at problem before it relies on the other fields. The texts in the result
// point into argv, which has to outlive it.
CommandLine read_command_line(int argc, const char *const *argv) {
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
    if (name == "--timeout" || name == "--report" || name == "--name") {
      if (!has_value && at + 1 < argc) {
        // The next argument is taken whatever it looks like: "--report --hosts" makes "--hosts"
        // the file.
        value = argv[++at];
      }
      // An empty timeout passes this test, since parse_count turns it into -1 and it is then
      // reported as bad_timeout.
      if (value == nullptr || (*value == '\0' && name != "--timeout")) {
        problem(OptionProblem::needs_value, name);
      } else if (name == "--report") {
        line.report = value;
      } else if (name == "--name") {
        line.name = value;
      } else {
        line.timeout = parse_count(value, max_timeout_seconds);
        if (line.timeout < 0) {
          problem(OptionProblem::bad_timeout, value);
        }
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
