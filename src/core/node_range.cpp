// The blocks of 1..N, one a node, and the sum of one block, member by member.
#include "core/node_range.hpp"

#include "core/block_sum.hpp"

#include <algorithm>

NodeRange compute_node_range(std::int32_t max_number, std::int32_t my_rank,
                             std::int32_t num_nodes) {
  // C++ integer division truncates toward zero, which is the rule for negative max_number too.
  const std::int64_t chunk_size = std::int64_t{max_number} / num_nodes + 1;
  const std::int64_t my_start = std::int64_t{my_rank} * chunk_size + 1;
  const std::int64_t my_stop = (std::int64_t{my_rank} + 1) * chunk_size;
  return NodeRange{chunk_size, my_start, my_stop, std::min<std::int64_t>(my_stop, max_number)};
}

namespace {

using u64 = std::uint64_t;

// On x86-64 the choice between the baseline (SSE2), the AVX2 and the AVX-512 version is made at
// run time by the compiler's function multi-versioning (GCC's or clang's), so one binary runs on
// every x86-64 processor and uses the widest units it has. The shapes are block_sum.hpp's.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
[[gnu::target("default")]] u64 add_block(u64 first, u64 count) {
  return add_consecutive<sse2_shape.lanes, sse2_shape.accumulators>(first, count);
}
// Called through the dispatcher that the compiler builds beside the "default" version. Clang 14
// dispatches to them too but still warns that they are never called; `used` tells it otherwise,
// and clang refuses the `maybe_unused` or `unused` attributes on a multiversioned function.
[[gnu::used, gnu::target("avx2")]] u64 add_block(u64 first, u64 count) {
  return add_consecutive<avx2_shape.lanes, avx2_shape.accumulators>(first, count);
}
[[gnu::used, gnu::target("avx512f")]] u64 add_block(u64 first, u64 count) {
  return add_consecutive<avx512_shape.lanes, avx512_shape.accumulators>(first, count);
}
#else
u64 add_block(u64 first, u64 count) {
  return add_consecutive<sse2_shape.lanes, sse2_shape.accumulators>(first, count);
}
#endif

} // namespace

std::int64_t sum_node_range(const NodeRange &range) {
  if (range.my_last < range.my_start) {
    return 0;
  }
  const u64 first = static_cast<u64>(range.my_start);
  const u64 count = static_cast<u64>(range.my_last) - first + 1;
  return static_cast<std::int64_t>(add_block(first, count));
}
