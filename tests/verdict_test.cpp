// Node 0's own check of a run, against blocks and sums written out by hand.
#include "core/verdict.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The blocks as node 0 is given them: only my_start and my_last are read.
NodeRange added(std::int64_t first, std::int64_t last) {
  return {last - first + 1, first, last, last};
}

struct VerdictCase {
  const char *what;
  std::int32_t max_number;
  std::vector<std::string_view> hosts;
  std::vector<NodeRange> ranges;
  std::vector<std::int64_t> sums;
  std::vector<std::string> lines;
};

const std::vector<std::string_view> four_hosts = {"a", "b", "c", "d"};

// "range_sum: node 0 (host a): the nodes' blocks do not cover 1..N once each: " before the rest.
std::string blocks(std::int32_t max_number, const std::string &rest) {
  return "range_sum: node 0 (host a): the nodes' blocks do not cover 1.." +
         std::to_string(max_number) + " once each: " + rest;
}

TEST(Verdict, WrongResultLines) {
  const std::string by_zero = "range_sum: node 0 (host a): ";
  const VerdictCase cases[] = {
      // Good runs: nothing to say.
      {"one node, N = 1", 1, {"a"}, {added(1, 1)}, {1}, {}},
      {"three nodes, N = 7",
       7,
       four_hosts,
       {added(1, 3), added(4, 6), added(7, 7)},
       {6, 15, 7},
       {}},
      {"four nodes, N = 10, the last block clamped",
       10,
       four_hosts,
       {added(1, 3), added(4, 6), added(7, 9), added(10, 10)},
       {6, 15, 24, 10},
       {}},
      {"four nodes, N = 2, the last two empty",
       2,
       four_hosts,
       {added(1, 1), added(2, 2), {1, 3, 3, 2}, {1, 4, 4, 2}},
       {1, 2, 0, 0},
       {}},
      {"an empty block between two others",
       10,
       four_hosts,
       {added(1, 5), {0, 6, 5, 5}, added(6, 10)},
       {15, 0, 40},
       {}},
      {"two nodes, N = 2147483647",
       2147483647,
       four_hosts,
       {added(1, 1073741824), added(1073741825, 2147483647)},
       {576460752840294400, 1729382255299657728},
       {}},
      {"N = 0, every block empty", 0, four_hosts, {{1, 1, 1, 0}, {1, 2, 2, 0}}, {0, 0}, {}},
      {"N = -5, every block empty",
       -5,
       four_hosts,
       {{0, 1, 0, -5}, {0, 1, 0, -5}, {0, 1, 0, -5}},
       {0, 0, 0},
       {}},
      {"N = -2147483648, one empty block",
       -2147483647 - 1,
       {"a"},
       {{0, 1, 0, -2147483647 - 1}},
       {0},
       {}},
      // The blocks: the first that does not follow is named, and nothing else.
      {"a gap",
       10,
       four_hosts,
       {added(1, 3), added(5, 10)},
       {6, 45},
       {blocks(10, "node 1 (host b) adds 5..10, where 4 comes next")}},
      {"an overlap",
       10,
       four_hosts,
       {added(1, 5), added(5, 10)},
       {15, 45},
       {blocks(10, "node 1 (host b) adds 5..10, where 6 comes next")}},
      {"a first block that does not start at 1",
       10,
       four_hosts,
       {added(2, 10)},
       {54},
       {blocks(10, "node 0 (host a) adds 2..10, where 1 comes next")}},
      {"a block past N",
       10,
       four_hosts,
       {added(1, 5), added(6, 12)},
       {15, 57},
       {blocks(10, "node 1 (host b) adds 6..12, where 6 comes next")}},
      {"blocks that stop short of N",
       10,
       four_hosts,
       {added(1, 5), added(6, 9)},
       {15, 30},
       {blocks(10, "they end at 9")}},
      {"every block empty where N = 3",
       3,
       four_hosts,
       {{1, 1, 1, 0}, {1, 2, 2, 0}},
       {0, 0},
       {blocks(3, "they end at 0")}},
      {"the one block empty where N = 1",
       1,
       four_hosts,
       {{1, 1, 1, 0}},
       {0},
       {blocks(1, "they end at 0")}},
      {"a block where N = 0 leaves nothing to add",
       0,
       four_hosts,
       {added(1, 1)},
       {1},
       {blocks(0, "node 0 (host a) adds 1..1, where 1 comes next")}},
      {"a gap and wrong sums: the blocks alone are said",
       10,
       four_hosts,
       {added(1, 3), added(5, 10), added(11, 10)},
       {7, 44, 3},
       {blocks(10, "node 1 (host b) adds 5..10, where 4 comes next")}},
      // The sums: every node that sent a wrong one is named, and the total is not said.
      {"a wrong sum at one node",
       10,
       four_hosts,
       {added(1, 3), added(4, 6), added(7, 9), added(10, 10)},
       {6, 15, 25, 10},
       {by_zero + "node 2 (host c) sent 25, expected 24"}},
      {"wrong sums at two nodes",
       10,
       four_hosts,
       {added(1, 3), added(4, 6), added(7, 9), added(10, 10)},
       {6, 16, 24, -10},
       {by_zero + "node 1 (host b) sent 16, expected 15",
        by_zero + "node 3 (host d) sent -10, expected 10"}},
      {"a sum from an empty block",
       2,
       four_hosts,
       {added(1, 1), added(2, 2), {1, 3, 3, 2}, {1, 4, 4, 2}},
       {1, 2, 5, 0},
       {by_zero + "node 2 (host c) sent 5, expected 0"}},
      {"a wrong sum from a node whose host is not known",
       7,
       {"a", "b"},
       {added(1, 3), added(4, 6), added(7, 7)},
       {6, 15, 8},
       {by_zero + "node 2 sent 8, expected 7"}},
      {"the wrong sum of the top block of the 32-bit range",
       2147483647,
       four_hosts,
       {added(1, 1073741824), added(1073741825, 2147483647)},
       {576460752840294400, 1729382255299657727},
       {by_zero + "node 1 (host b) sent 1729382255299657727, expected 1729382255299657728"}},
      // Every sum received is its block's, yet the total is short: a node's sum is missing.
      {"a sum that never came",
       10,
       four_hosts,
       {added(1, 5), added(6, 10)},
       {15},
       {by_zero + "the partial sums add up to 15, where 1 + ... + 10 is 55"}},
  };
  for (const VerdictCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const Line &line : wrong_result_lines({0, "a"}, c.hosts, c.ranges, c.sums, c.max_number)) {
      got.emplace_back(line.view());
    }
    EXPECT_EQ(got, c.lines);
  }
}

// first + ... + last in a type wide enough for any product of two 32-bit numbers.
__extension__ typedef __int128 Wide;

Wide wide_sum(std::int64_t first, std::int64_t last) {
  if (last < first) {
    return 0;
  }
  return (Wide{first} + last) * (Wide{last} - first + 1) / 2;
}

TEST(Verdict, ClosedFormAtThe32BitEdges) {
  constexpr std::int64_t low = -2147483647 - 1;
  constexpr std::int64_t high = 2147483647;
  const std::int64_t edges[] = {low,        low + 1,    low + 2,  -1073741825, -1073741824,
                                -2,         -1,         0,        1,           2,
                                1073741824, 1073741825, high - 2, high - 1,    high};
  for (const std::int64_t first : edges) {
    for (const std::int64_t last : edges) {
      SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(last));
      const Wide expected = wide_sum(first, last);
      const std::int64_t got = closed_form_sum(first, last);
      // Within 64 bits for every such block, so the model's value prints as one.
      ASSERT_TRUE(expected >= INT64_MIN && expected <= INT64_MAX);
      EXPECT_EQ(got, static_cast<std::int64_t>(expected));
    }
  }
  // Written out: the whole positive range, the whole range, and its most negative half.
  EXPECT_EQ(closed_form_sum(1, high), 2305843008139952128);
  EXPECT_EQ(closed_form_sum(low, high), low);
  EXPECT_EQ(closed_form_sum(low, -1), -2305843010287435776);
  EXPECT_EQ(closed_form_sum(high, low), 0);
}

} // namespace
