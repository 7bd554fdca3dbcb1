#include "core/block_sum.hpp"
#include "core/node_range.hpp"
#include "core/verdict.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

namespace {

struct BlockCase {
  std::int32_t max_number;
  std::int32_t num_nodes;
  std::int32_t my_rank;
  std::int64_t chunk_size, my_start, my_stop, my_last, my_sum;
};

// Worked by hand from the partition rule, not from the code.
const BlockCase block_cases[] = {
    // 10 on 3 nodes: the last block is announced as 9..12 and clamped to 10.
    {10, 3, 0, 4, 1, 4, 4, 10},
    {10, 3, 1, 4, 5, 8, 8, 26},
    {10, 3, 2, 4, 9, 12, 10, 19},
    // 8 on 4 nodes: ChunkSize is one more than the even share; the last block is empty.
    {8, 4, 0, 3, 1, 3, 3, 6},
    {8, 4, 1, 3, 4, 6, 6, 15},
    {8, 4, 2, 3, 7, 9, 8, 15},
    {8, 4, 3, 3, 10, 12, 8, 0},
    // More nodes than numbers.
    {2, 4, 0, 1, 1, 1, 1, 1},
    {2, 4, 1, 1, 2, 2, 2, 2},
    {2, 4, 2, 1, 3, 3, 2, 0},
    {2, 4, 3, 1, 4, 4, 2, 0},
    {4, 4, 2, 2, 5, 6, 4, 0},
    // Zero and negative bounds: every block empty, division truncates toward zero.
    {0, 1, 0, 1, 1, 1, 0, 0},
    {0, 5, 3, 1, 4, 4, 0, 0},
    {-5, 2, 0, -1, 1, -1, -5, 0},
    {-5, 2, 1, -1, 0, -2, -5, 0},
    {-2147483647 - 1, 1, 0, -2147483647, 1, -2147483647, -2147483647 - 1, 0},
    {-2147483647 - 1, 3, 2, -715827881, -1431655761, -2147483643, -2147483647 - 1, 0},
    // One node adds 1..N.
    {1, 1, 0, 2, 1, 2, 1, 1},
    {65535, 1, 0, 65536, 1, 65536, 65535, 2147450880},
    {65536, 1, 0, 65537, 1, 65537, 65536, 2147516416}, // just past 32 bits
    // 100000 on 3 nodes.
    {100000, 3, 0, 33334, 1, 33334, 33334, 555594445},
    {100000, 3, 1, 33334, 33335, 66668, 66668, 1666750001},
    {100000, 3, 2, 33334, 66669, 100002, 100000, 2777705554},
    // The top of the range: bounds past 2^31, a sum near 2^61.
    {2147483647, 1, 0, 2147483648, 1, 2147483648, 2147483647, 2305843008139952128},
    {2147483647, 2, 1, 1073741824, 1073741825, 2147483648, 2147483647, 1729382255299657728},
    {2147483647, 2147483647, 2147483646, 2, 4294967293, 4294967294, 2147483647, 0},
    {2147483647, 2147483647, 1073741823, 2, 2147483647, 2147483648, 2147483647, 2147483647},
};

class BlockTable : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockTable, MatchesHandWorkedBlock) {
  const BlockCase &c = GetParam();
  const NodeRange range = compute_node_range(c.max_number, c.my_rank, c.num_nodes);
  EXPECT_EQ(range.ChunkSize, c.chunk_size);
  EXPECT_EQ(range.my_start, c.my_start);
  EXPECT_EQ(range.my_stop, c.my_stop);
  EXPECT_EQ(range.my_last, c.my_last);
}

TEST_P(BlockTable, SumsHandWorkedBlock) {
  const BlockCase &c = GetParam();
  const NodeRange range = compute_node_range(c.max_number, c.my_rank, c.num_nodes);
  EXPECT_EQ(sum_node_range(range), c.my_sum);
  // Node 0 checks every received sum against this one, so it must be as exact.
  EXPECT_EQ(closed_form_sum(range.my_start, range.my_last), c.my_sum);
}

void PrintTo(const BlockCase &c, std::ostream *os) {
  *os << "N=" << c.max_number << " nodes=" << c.num_nodes << " rank=" << c.my_rank;
}

std::string case_name(const testing::TestParamInfo<BlockCase> &param_info) {
  const BlockCase &c = param_info.param;
  const std::int64_t n = c.max_number;
  std::ostringstream name;
  name << "N" << (n < 0 ? "m" : "") << (n < 0 ? -n : n) << "_nodes" << c.num_nodes << "_rank"
       << c.my_rank;
  return name.str();
}

INSTANTIATE_TEST_SUITE_P(HandWorked, BlockTable, testing::ValuesIn(block_cases), case_name);

// 1 + ... + n by the closed formula, as the independent model of what the nodes add up to.
std::int64_t triangle(std::int64_t n) {
  return n <= 0 ? 0 : n % 2 == 0 ? n / 2 * (n + 1) : (n + 1) / 2 * n;
}

std::int64_t block_model_sum(std::int64_t first, std::int64_t last) {
  return last < first ? 0 : triangle(last) - triangle(first - 1);
}

struct SweepCase {
  std::int32_t max_number;
  std::int32_t num_nodes;
};

// For every rank: the block starts right after the previous one, the announced length is the
// same for all, the clamp is min(stop, N), and the blocks end at or past N.
void check_partition(std::int32_t max_number, std::int32_t num_nodes, bool sum_blocks) {
  SCOPED_TRACE(testing::Message() << "N=" << max_number << " nodes=" << num_nodes);
  std::int64_t expected_start = 1;
  std::int64_t total = 0;
  for (std::int32_t rank = 0; rank < num_nodes; ++rank) {
    const NodeRange r = compute_node_range(max_number, rank, num_nodes);
    ASSERT_EQ(r.my_start, expected_start) << "rank " << rank;
    ASSERT_EQ(r.my_stop - r.my_start + 1, r.ChunkSize) << "rank " << rank;
    ASSERT_EQ(r.my_last, r.my_stop < max_number ? r.my_stop : std::int64_t{max_number});
    expected_start = r.my_stop + 1;
    const std::int64_t sum =
        sum_blocks ? sum_node_range(r) : block_model_sum(r.my_start, r.my_last);
    if (sum_blocks) {
      ASSERT_EQ(sum, block_model_sum(r.my_start, r.my_last)) << "rank " << rank;
    }
    total += sum;
  }
  if (max_number > 0) {
    // Covered: the last block reaches N, and no block but the ones after it is short.
    EXPECT_GE(expected_start - 1, max_number);
    EXPECT_LE(expected_start - 1 - max_number, num_nodes);
  }
  EXPECT_EQ(total, triangle(max_number));
}

TEST(PartitionSweep, BlocksAreAdjacentAndCoverOneToN) {
  const std::int32_t bounds[] = {
      -2147483647 - 1, -100,  -7,    -1,       0, 1, 2, 3, 7, 8, 10, 16, 97, 1000,
      65535,           65536, 65537, 1'000'003};
  const std::int32_t node_counts[] = {1, 2, 3, 4, 5, 7, 8, 13, 16, 64, 100, 1000, 2000};
  for (std::int32_t n : bounds) {
    for (std::int32_t p : node_counts) {
      check_partition(n, p, true);
    }
  }
}

TEST(PartitionSweep, TopOfTheRangeStaysExact) {
  // Too long to add here block by block; the hand-worked table and the end-to-end runs add them.
  const std::int32_t bounds[] = {2147483647 - 1000, 2147483646, 2147483647};
  const std::int32_t node_counts[] = {1, 2, 3, 4, 8, 15, 1000, 65536};
  for (std::int32_t n : bounds) {
    for (std::int32_t p : node_counts) {
      check_partition(n, p, false);
    }
  }
  // A huge world: check the last few ranks only, where the products are largest.
  const std::int32_t big = 2147483647;
  for (std::int32_t rank = big - 3; rank < big; ++rank) {
    const NodeRange r = compute_node_range(big, rank, big);
    EXPECT_EQ(r.my_stop, 2 * (std::int64_t{rank} + 1));
  }
}

TEST(SumNodeRange, AddsLongBlockExactlyPast32Bits) {
  // 1..100000 is the smallest of these whose sum needs more than 32 bits by a wide margin.
  EXPECT_EQ(sum_node_range(NodeRange{100001, 1, 100001, 100000}), 5000050000);
  EXPECT_EQ(sum_node_range(NodeRange{3, 2147483645, 2147483647, 2147483647}), 6442450938);
  EXPECT_EQ(sum_node_range(NodeRange{2, 5, 6, 4}), 0);
}

// The sum of first..last by the closed formula (first + last) * count / 2, halving whichever
// factor is even first, so that no intermediate leaves 64 bits for the blocks used here.
std::int64_t model_block_sum(std::int64_t first, std::int64_t last) {
  if (last < first) {
    return 0;
  }
  const std::int64_t count = last - first + 1;
  return count % 2 == 0 ? count / 2 * (first + last) : (first + last) / 2 * count;
}

// Past two rounds of any shape the block sum may take (8 lanes, 16 accumulators at most), so that
// the lengths cross every split between the rounds, the vectors after them and the members left.
constexpr std::int64_t longest_short_block = 2 * 8 * 16 + 7;

TEST(SumNodeRange, EveryShortLengthFromManyStarts) {
  const std::int64_t starts[] = {1, 2, 7, 1000, -50, -1, 0, -2147483647 - 1, 2147483647 - 300};
  for (std::int64_t start : starts) {
    for (std::int64_t len = 0; len <= longest_short_block; ++len) {
      const std::int64_t last = start + len - 1;
      ASSERT_EQ(sum_node_range(NodeRange{len, start, last, last}), model_block_sum(start, last))
          << "start " << start << " length " << len;
    }
  }
}

// Every shape the program dispatches between, whichever of them this processor would pick (here
// built for the baseline, which the compiler gives the wider vectors in pieces).
TEST(AddConsecutive, EveryVectorShapeAgreesWithTheModel) {
  for (const BlockShape &shape : {sse2_shape, avx2_shape, avx512_shape}) {
    ASSERT_LT(static_cast<std::int64_t>(2 * shape.lanes * shape.accumulators), longest_short_block);
  }
  const std::int64_t starts[] = {1, -50, -2147483647 - 1, 2147483647 - 300};
  for (std::int64_t start : starts) {
    for (std::int64_t len = 0; len <= longest_short_block; ++len) {
      const auto first = static_cast<std::uint64_t>(start);
      const auto count = static_cast<std::uint64_t>(len);
      const std::int64_t expected = model_block_sum(start, start + len - 1);
      const std::uint64_t sums[] = {
          add_consecutive<sse2_shape.lanes, sse2_shape.accumulators>(first, count),
          add_consecutive<avx2_shape.lanes, avx2_shape.accumulators>(first, count),
          add_consecutive<avx512_shape.lanes, avx512_shape.accumulators>(first, count),
      };
      for (std::size_t shape = 0; shape < std::size(sums); ++shape) {
        ASSERT_EQ(static_cast<std::int64_t>(sums[shape]), expected)
            << "shape " << shape << ", start " << start << ", length " << len;
      }
    }
  }
}

TEST(SumNodeRange, BlocksAtTheEdgesOfThe32BitRange) {
  const std::int64_t lo = -2147483647 - 1;
  const std::int64_t hi = 2147483647;
  const std::int64_t blocks[][2] = {
      {lo, lo + 1000}, {lo, lo + 12345}, {hi - 12345, hi}, {hi - 1, hi},
      {-12345, 12345}, {-12345, 999},    {-7, 1000000},    {lo, -1},
      {1, hi},         {lo, hi},         {hi, hi},         {lo, lo},
  };
  for (const auto &b : blocks) {
    const NodeRange range{b[1] - b[0] + 1, b[0], b[1], b[1]};
    EXPECT_EQ(sum_node_range(range), model_block_sum(b[0], b[1])) << b[0] << ".." << b[1];
    EXPECT_EQ(closed_form_sum(range.my_start, range.my_last), sum_node_range(range))
        << b[0] << ".." << b[1];
  }
}

} // namespace
