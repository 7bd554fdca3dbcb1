#include "node_range.hpp"

#include <algorithm>

NodeRange compute_node_range(std::int32_t max_number, std::int32_t my_rank,
                             std::int32_t num_nodes) {
  // C++ integer division truncates toward zero, which is the rule for negative max_number too.
  const std::int64_t chunk_size = std::int64_t{max_number} / num_nodes + 1;
  const std::int64_t my_start = std::int64_t{my_rank} * chunk_size + 1;
  const std::int64_t my_stop = (std::int64_t{my_rank} + 1) * chunk_size;
  return NodeRange{chunk_size, my_start, my_stop, std::min<std::int64_t>(my_stop, max_number)};
}

std::int64_t sum_node_range(const NodeRange &range) {
  std::int64_t my_sum = 0;
  for (std::int64_t i = range.my_start; i <= range.my_last; ++i) {
    my_sum += i;
  }
  return my_sum;
}
