// The wording of every line on standard error; nothing here may allocate or lock.
#include "guards/messages.hpp"

#include "guards/run_environment.hpp"

#include <array>
#include <csignal>
#include <cstring>
#include <utility>

namespace {

constexpr std::string_view accepted_range = "an integer from -2147483648 to 2147483647";

Line start(std::string_view what) {
  Line line;
  line << "range_sum: " << what;
  return line;
}

Line node_line(int node) {
  Line line = start("node ");
  line << node;
  return line;
}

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

Line &seconds_range(Line &line) {
  return line << "a whole number of seconds from 0 to " << max_timeout_seconds
              << " (0 for no deadline)";
}

// The signals that range_sum takes or catches, by name; any other as "signal N".
Line &signal_named(Line &line, int signal) {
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

} // namespace

Line argument_message(ArgumentStatus status) {
  switch (status) {
  case ArgumentStatus::missing:
    return Line(start("missing argument N; usage: range_sum N, where N is ") << accepted_range);
  case ArgumentStatus::out_of_range:
    return Line(start("N is out of range; N must be ") << accepted_range);
  case ArgumentStatus::ok:
    break;
  }
  return {};
}

Line disagreement_message(int low_node, const ParsedArgument &low, int high_node,
                          const ParsedArgument &high) {
  Line line = start("the nodes were given different arguments: node ");
  describe(line << low_node << " has ", low) << ", node " << high_node << " has ";
  describe(line, high) << "; every node must be started with the same N";
  return line;
}

Line bad_timeout_message(const char *text) {
  Line line = start("RANGE_SUM_TIMEOUT must be ");
  const std::string_view value = text == nullptr ? "" : text;
  seconds_range(line) << ", not '" << value.substr(0, 40) << "'";
  return line;
}

Line bad_timeout_elsewhere_message(int node) {
  Line line = start("RANGE_SUM_TIMEOUT on node ");
  seconds_range(line << node << " is not ");
  return line;
}

Line world_mismatch_message(std::int64_t launched, std::string_view variable, int world) {
  return Line(start("the launcher started ")
              << launched << " processes (" << variable << "=" << launched
              << "), but MPI joined only " << world
              << " of them into this world: the program was built for another MPI than the "
                 "launcher's, or srun ran it without the --mpi= that its MPI needs (pmix for "
                 "Open MPI, pmi2 for MPICH)");
}

Line wrong_sum_message(int node, std::int64_t received, std::int64_t expected) {
  return Line(node_line(node) << " sent " << received << ", expected " << expected);
}

Line write_failed_message(int node) {
  return Line(node_line(node) << " could not write its output");
}

Line ending_line(Say say, int node, int detail) {
  Line line = node_line(node);
  switch (say) {
  case Say::gave_up:
    line << " gave up after " << detail << " s";
    break;
  case Say::stopped:
    signal_named(line << " stopped by ", detail);
    break;
  case Say::crashed:
    signal_named(line << " crashed with ", detail);
    break;
  case Say::ended_by_exit:
    line << " ended before its run was complete: something called exit(" << detail << ")";
    break;
  case Say::ended_by_quick_exit:
    line << " ended before its run was complete: something called quick_exit()";
    break;
  case Say::ended_by_immediate_exit:
    line << " ended before its run was complete: something called _exit(" << detail << ")";
    break;
  case Say::start_failed:
    line << " could not start MPI: the MPI library ended it with status " << (detail & 0xff)
         << " in its start-up";
    break;
  case Say::no_thread: {
    // strerrordesc_np reads a table: unlike strerror it takes no lock and allocates nothing.
    const char *text = strerrordesc_np(detail);
    line << " could not make a thread it needs: "
         << std::string_view(text == nullptr ? "unknown error" : text);
    break;
  }
  case Say::nothing:
    return {};
  }
  return line;
}
