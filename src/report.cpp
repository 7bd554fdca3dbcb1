#include "report.hpp"

#include "exit_status.hpp"
#include "messages.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace {

[[gnu::format(printf, 1, 2)]] void print_line(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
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

int check_sums(const std::vector<std::int64_t> &node_sums, std::int32_t max_number) {
  const auto num_nodes = static_cast<std::int32_t>(node_sums.size());
  int status = exit_ok;
  for (std::int32_t node = 0; node < num_nodes; ++node) {
    const std::int64_t received = node_sums[static_cast<std::size_t>(node)];
    const std::int64_t expected = closed_form_sum(compute_node_range(max_number, node, num_nodes));
    if (received != expected) {
      std::fprintf(stderr, "%s\n", wrong_sum_message(node, received, expected).c_str());
      status = exit_wrong_result;
    }
  }
  return status;
}

int check_output(int my_rank, int status) {
  if (std::ferror(stdout) == 0) {
    return status;
  }
  std::fprintf(stderr, "%s\n", write_failed_message(my_rank).c_str());
  return status == exit_ok ? exit_write_failed : status;
}
