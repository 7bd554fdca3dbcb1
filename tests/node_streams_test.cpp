// The lines a node keeps for its report (a binary of their own: what say() keeps is global).
#include "node/streams.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string numbered(int number) { return "range_sum: line " + std::to_string(number); }

// Says the lines numbered from `first` to `last`.
void say_lines(int first, int last) {
  for (int number = first; number <= last; ++number) {
    Line line;
    line << numbered(number);
    say(line);
  }
}

// The lines numbered from `first` to `last`, and `also` after them where it is not 0.
std::vector<std::string> lines_numbered(int first, int last, int also = 0) {
  std::vector<std::string> lines;
  for (int number = first; number <= last; ++number) {
    lines.push_back(numbered(number));
  }
  if (also != 0) {
    lines.push_back(numbered(also));
  }
  return lines;
}

TEST(SaidLines, FirstSixtyThreeAndTheLast) {
  struct Step {
    int said_by_now;
    std::vector<std::string> kept;
    int left_out;
  };
  const Step steps[] = {
      {0, {}, 0},
      {1, lines_numbered(1, 1), 0},
      {63, lines_numbered(1, 63), 0},
      {64, lines_numbered(1, 64), 0},
      {65, lines_numbered(1, 63, 65), 1},
      {70, lines_numbered(1, 63, 70), 6},
  };
  int said = 0;
  for (const Step &step : steps) {
    SCOPED_TRACE(std::to_string(step.said_by_now) + " lines said");
    say_lines(said + 1, step.said_by_now);
    // An empty line is neither written nor kept.
    say(Line());
    said = step.said_by_now;
    int left_out = -1;
    EXPECT_EQ(said_lines(left_out), step.kept);
    EXPECT_EQ(left_out, step.left_out);
  }
}

} // namespace
