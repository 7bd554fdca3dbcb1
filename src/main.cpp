#include "node_range.hpp"
#include "parse_argument.hpp"
#include "run_environment.hpp"

#include <mpi.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int exit_write_failed = 1;
constexpr int exit_bad_argument = 2;
constexpr int exit_wrong_result = 3;
constexpr int exit_deadline = 4;

// Under a launcher stdout is a pipe and fully buffered; flushing every line lets a long run show
// its announcements as they happen rather than when the process ends.
[[gnu::format(printf, 1, 2)]] void print_line(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

const char *argument_error(ArgumentStatus status) {
  switch (status) {
  case ArgumentStatus::missing:
    return "range_sum: missing argument N; usage: range_sum N, where N is an integer from "
           "-2147483648 to 2147483647";
  case ArgumentStatus::out_of_range:
    return "range_sum: N is out of range; N must be an integer from -2147483648 to 2147483647";
  case ArgumentStatus::ok:
    break;
  }
  return nullptr;
}

// RANGE_SUM_TIMEOUT's deadline. A thread of its own rather than a signal: no MPI library can
// replace or mask its handler, and since it never calls MPI it ends the process wherever the main
// thread is stuck, also in MPI start-up or on a host that can no longer reach the others.
class Deadline {
public:
  /// Starts the watchdog: `seconds` from now the process gives up, whatever it is doing.
  void arm(std::int64_t seconds) {
    seconds_ = seconds;
    at_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::thread([this] {
      std::this_thread::sleep_until(at_);
      give_up();
    }).detach();
  }

  /// The node the message names: the launcher's number until MPI gives the rank.
  void set_rank(int rank) { rank_ = rank; }

  /// Gives up at once if the deadline has passed. A process that was stopped past it and then
  /// resumed (Open MPI's launcher resumes stopped processes when it ends a job) would otherwise
  /// race its own watchdog, and could print a report after giving up was due.
  void check() const {
    if (seconds_ > 0 && std::chrono::steady_clock::now() >= at_) {
      give_up();
    }
  }

private:
  [[noreturn]] void give_up() const {
    // The watchdog and the main thread's check can both find the deadline passed; one says so,
    // the other waits for it to end the process.
    if (giving_up_.exchange(true)) {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
      }
    }
    char line[80];
    const int length =
        std::snprintf(line, sizeof line, "range_sum: node %d gave up after %" PRId64 " s\n",
                      rank_.load(), seconds_);
    if (length > 0) {
      [[maybe_unused]] const ssize_t written =
          write(STDERR_FILENO, line, static_cast<std::size_t>(length));
    }
    std::_Exit(exit_deadline);
  }

  std::atomic<int> rank_{0};
  mutable std::atomic<bool> giving_up_{false};
  std::int64_t seconds_ = 0;
  std::chrono::steady_clock::time_point at_{};
};

const char *describe(const ParsedArgument &argument, char *buffer, std::size_t size) {
  switch (argument.status) {
  case ArgumentStatus::ok:
    std::snprintf(buffer, size, "N = %" PRId32, argument.value);
    return buffer;
  case ArgumentStatus::out_of_range:
    return "an N out of range";
  case ArgumentStatus::missing:
    break;
  }
  return "no argument";
}

struct KeyRank {
  long key;
  int rank;
};
static_assert(sizeof(long) >= sizeof(std::int64_t), "MPI_LONG_INT must hold an argument key");

// Returns whether the run must be refused, from what every node read; the node that `speaks`
// says why on standard error, so that the reason appears once per run.
bool refuse(const KeyRank (&readings)[3], const char *my_timeout_text, bool speaks) {
  const std::int64_t highest = readings[0].key;
  const std::int64_t lowest = -readings[1].key;
  if (highest != lowest) {
    if (speaks) {
      char low_text[32];
      char high_text[32];
      std::fprintf(stderr,
                   "range_sum: the nodes were given different arguments: node %d has %s, node %d "
                   "has %s; every node must be started with the same N\n",
                   readings[1].rank, describe(argument_from_key(lowest), low_text, sizeof low_text),
                   readings[0].rank,
                   describe(argument_from_key(highest), high_text, sizeof high_text));
    }
    return true;
  }
  if (const char *error = argument_error(argument_from_key(highest).status)) {
    if (speaks) {
      std::fprintf(stderr, "%s\n", error);
    }
    return true;
  }
  if (readings[2].key != 0) {
    if (speaks && readings[2].rank == 0) {
      std::fprintf(stderr,
                   "range_sum: RANGE_SUM_TIMEOUT must be a whole number of seconds from 0 to "
                   "%" PRId64 " (0 for no deadline), not '%.40s'\n",
                   max_timeout_seconds, my_timeout_text);
    } else if (speaks) {
      std::fprintf(stderr,
                   "range_sum: RANGE_SUM_TIMEOUT on node %d is not a whole number of seconds "
                   "from 0 to %" PRId64 " (0 for no deadline)\n",
                   readings[2].rank, max_timeout_seconds);
    }
    return true;
  }
  return false;
}

} // namespace

int main(int argc, char *argv[]) {
  // Read before MPI start-up, by every node from its own command line and environment.
  const ParsedArgument argument = parse_max_number(argc > 1 ? argv[1] : nullptr);
  const LaunchedWorld launched = launched_world(std::getenv);
  const char *timeout_text = std::getenv("RANGE_SUM_TIMEOUT");
  const std::int64_t timeout = parse_timeout(timeout_text);
  // Static, so that it outlives main for the watchdog thread, which is never joined.
  static Deadline deadline;
  deadline.set_rank(static_cast<int>(launched.rank));
  if (timeout > 0) {
    deadline.arm(timeout);
  }

  MPI_Init(&argc, &argv);
  int my_rank = 0;
  int num_nodes = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &my_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &num_nodes);
  deadline.set_rank(my_rank);

  // Copies that MPI did not join into one world would each report the whole range as node 0 of
  // their own; the launcher's count tells them apart from a real run.
  if (launched.known && num_nodes < launched.size) {
    if (launched.rank == 0) {
      std::fprintf(stderr,
                   "range_sum: the launcher started %" PRId64 " processes (%s=%" PRId64
                   "), but MPI joined only %d of them into this world: the program was built "
                   "for another MPI than the launcher's, or srun ran it without the --mpi= that "
                   "its MPI needs (pmix for Open MPI, pmi2 for MPICH)\n",
                   launched.size, launched.size_name, launched.size, num_nodes);
    }
    MPI_Finalize();
    return exit_wrong_result;
  }

  // Each node read its own command line, and an MPMD launch or a wrapper can give nodes different
  // ones. MAXLOC over (key, -key) finds the largest and the smallest reading and the first node
  // with each in one collective, so all nodes agree on whether to go on, and none is left waiting.
  const long key = argument_key(argument);
  KeyRank readings[3] = {{key, my_rank}, {-key, my_rank}, {timeout < 0 ? 1 : 0, my_rank}};
  MPI_Allreduce(MPI_IN_PLACE, readings, 3, MPI_LONG_INT, MPI_MAXLOC, MPI_COMM_WORLD);
  if (refuse(readings, timeout_text, my_rank == 0)) {
    MPI_Finalize();
    return exit_bad_argument;
  }
  const std::int32_t max_number = argument.value;

  std::vector<std::int64_t> node_sums(static_cast<std::size_t>(num_nodes));

  const NodeRange range = compute_node_range(max_number, my_rank, num_nodes);
  print_line("Node %d: ChunkSize = %" PRId64 ", my_start = %" PRId64 ", my_stop = %" PRId64 "\n",
             my_rank, range.ChunkSize, range.my_start, range.my_stop);

  std::int64_t my_sum = sum_node_range(range);
  MPI_Gather(&my_sum, 1, MPI_INT64_T, node_sums.data(), 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
  deadline.check();

  bool wrong_sum = false;
  if (my_rank == 0) {
    print_line("\n");
    // Unsigned, so that a corrupted partial sum wraps instead of overflowing.
    std::uint64_t total_sum = 0;
    for (int i = 0; i < num_nodes; ++i) {
      print_line("Node %d's numbers summed to %" PRId64 " \n", i,
                 node_sums[static_cast<std::size_t>(i)]);
      total_sum += static_cast<std::uint64_t>(node_sums[static_cast<std::size_t>(i)]);
    }
    print_line("Node %d: The total sum is %" PRId64 "\n", my_rank,
               static_cast<std::int64_t>(total_sum));
    // The report stands as received; a partial sum that is not its block's sum (a faulty
    // transport or library) makes the run fail instead of passing for a good one.
    for (int i = 0; i < num_nodes; ++i) {
      const std::int64_t received = node_sums[static_cast<std::size_t>(i)];
      const std::int64_t expected = closed_form_sum(compute_node_range(max_number, i, num_nodes));
      if (received != expected) {
        std::fprintf(stderr, "range_sum: node %d sent %" PRId64 ", expected %" PRId64 "\n", i,
                     received, expected);
        wrong_sum = true;
      }
    }
  }

  // A report that could not be written (a full disk, a closed descriptor) must not pass for a
  // successful run in a script that checks the exit status.
  const bool write_failed = std::ferror(stdout) != 0;
  if (write_failed) {
    std::fprintf(stderr, "range_sum: node %d could not write its output\n", my_rank);
  }
  MPI_Finalize();
  if (wrong_sum) {
    return exit_wrong_result;
  }
  return write_failed ? exit_write_failed : 0;
}
