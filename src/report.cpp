#include "report.hpp"

#include "guards/output.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace {

// Each line is flushed as it is printed, and a failed write is noticed at once: with standard
// output line-buffered (as MPICH sets it) the write happens in vprintf, not in fflush.
[[gnu::format(printf, 1, 2)]] void print_line(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  const int printed = std::vprintf(format, args);
  const int error = errno;
  va_end(args);
  if (printed < 0) {
    output_failed(error);
  } else if (std::fflush(stdout) != 0) {
    output_failed(errno);
  }
}

} // namespace

void announce(int my_rank, const NodeRange &range) {
  print_line("Node %d: ChunkSize = %" PRId64 ", my_start = %" PRId64 ", my_stop = %" PRId64 "\n",
             my_rank, range.ChunkSize, range.my_start, range.my_stop);
}

void print_report(const std::vector<std::int64_t> &node_sums) {
  print_line("\n");
  std::uint64_t total_sum = 0;
  int node = 0;
  for (const std::int64_t sum : node_sums) {
    print_line("Node %d's numbers summed to %" PRId64 " \n", node++, sum);
    total_sum += static_cast<std::uint64_t>(sum);
  }
  print_line("Node %d: The total sum is %" PRId64 "\n", 0, static_cast<std::int64_t>(total_sum));
}
