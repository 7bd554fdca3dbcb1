#include "guards/messages.hpp"

#include "guards/run_environment.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr const char *accepted_range = "an integer from -2147483648 to 2147483647";

[[gnu::format(printf, 1, 2)]] std::string format(const char *format, ...) {
  char text[512];
  std::va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return length < 0 ? std::string() : std::string(text);
}

std::string describe(const ParsedArgument &argument) {
  switch (argument.status) {
  case ArgumentStatus::ok:
    return format("N = %d", argument.value);
  case ArgumentStatus::out_of_range:
    return "an N out of range";
  case ArgumentStatus::missing:
    break;
  }
  return "no argument";
}

} // namespace

std::string argument_message(ArgumentStatus status) {
  switch (status) {
  case ArgumentStatus::missing:
    return format("range_sum: missing argument N; usage: range_sum N, where N is %s",
                  accepted_range);
  case ArgumentStatus::out_of_range:
    return format("range_sum: N is out of range; N must be %s", accepted_range);
  case ArgumentStatus::ok:
    break;
  }
  return {};
}

std::string disagreement_message(int low_node, const ParsedArgument &low, int high_node,
                                 const ParsedArgument &high) {
  return format("range_sum: the nodes were given different arguments: node %d has %s, node %d "
                "has %s; every node must be started with the same N",
                low_node, describe(low).c_str(), high_node, describe(high).c_str());
}

std::string bad_timeout_message(const char *text) {
  return format("range_sum: RANGE_SUM_TIMEOUT must be a whole number of seconds from 0 to %lld "
                "(0 for no deadline), not '%.40s'",
                static_cast<long long>(max_timeout_seconds), text == nullptr ? "" : text);
}

std::string bad_timeout_elsewhere_message(int node) {
  return format("range_sum: RANGE_SUM_TIMEOUT on node %d is not a whole number of seconds from 0 "
                "to %lld (0 for no deadline)",
                node, static_cast<long long>(max_timeout_seconds));
}

std::string world_mismatch_message(std::int64_t launched, const char *variable, int world) {
  return format("range_sum: the launcher started %lld processes (%s=%lld), but MPI joined only "
                "%d of them into this world: the program was built for another MPI than the "
                "launcher's, or srun ran it without the --mpi= that its MPI needs (pmix for Open "
                "MPI, pmi2 for MPICH)",
                static_cast<long long>(launched), variable, static_cast<long long>(launched),
                world);
}

std::string wrong_sum_message(int node, std::int64_t received, std::int64_t expected) {
  return format("range_sum: node %d sent %lld, expected %lld", node,
                static_cast<long long>(received), static_cast<long long>(expected));
}

std::string write_failed_message(int node) {
  return format("range_sum: node %d could not write its output", node);
}

std::string gave_up_message(int node, std::int64_t seconds) {
  return format("range_sum: node %d gave up after %lld s", node, static_cast<long long>(seconds));
}

std::string no_thread_message(int node, int error) {
  return format("range_sum: node %d could not make a thread it needs: %s", node,
                std::strerror(error));
}

std::string signal_name(int signal) {
  static constexpr std::array<std::pair<int, const char *>, 12> names = {{
      {SIGINT, "SIGINT"},
      {SIGTERM, "SIGTERM"},
      {SIGHUP, "SIGHUP"},
      {SIGQUIT, "SIGQUIT"},
      {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"},
      {SIGSEGV, "SIGSEGV"},
      {SIGBUS, "SIGBUS"},
      {SIGFPE, "SIGFPE"},
      {SIGILL, "SIGILL"},
      {SIGABRT, "SIGABRT"},
  }};
  const auto *known = std::find_if(names.begin(), names.end(),
                                   [signal](const auto &name) { return name.first == signal; });
  return known != names.end() ? known->second : format("signal %d", signal);
}

std::string stopped_message(int node, int signal) {
  return format("range_sum: node %d stopped by %s", node, signal_name(signal).c_str());
}

std::string crash_message(int node, int signal) {
  return format("range_sum: node %d crashed with %s", node, signal_name(signal).c_str());
}

std::string ended_early_message(int node, const std::string &call) {
  return format("range_sum: node %d ended before its run was complete: something called %s", node,
                call.c_str());
}
