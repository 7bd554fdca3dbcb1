/*
 * Checks parse_max_number against a table of texts, each with the status and value it must give,
 * then against a null pointer and strings of a hundred thousand digits. The rows pin atoi's
 * reading: leading white space skipped, one sign, digits up to the first other character, and 0
 * where there are none. They part from atoi at the ends of 32 bits, where the result is
 * out_of_range with the value 0.
 */
#include "core/argument.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct ParseCase {
  const char *text;
  ArgumentStatus status;
  std::int32_t value;
};

constexpr auto ok = ArgumentStatus::ok;
constexpr auto out_of_range = ArgumentStatus::out_of_range;

const ParseCase parse_cases[] = {
    {"10", ok, 10},
    {"0", ok, 0},
    {"+7", ok, 7},
    {"-5", ok, -5},
    {"-0", ok, 0},
    {"007", ok, 7},
    {"  \t\n\v\f\r42", ok, 42},
    {"12abc", ok, 12},
    {"12 34", ok, 12},
    {"3.9", ok, 3},
    {"1e6", ok, 1},
    {"", ok, 0},
    {"abc", ok, 0},
    {"-", ok, 0},
    {"+", ok, 0},
    {"- 5", ok, 0},
    {"+-5", ok, 0},
    {"--5", ok, 0},
    {"0x1A", ok, 0},
    {"\xef\xbc\x91", ok, 0}, // a full-width digit is not a digit
    {"2147483647", ok, 2147483647},
    {"-2147483648", ok, -2147483647 - 1},
    {"+2147483647", ok, 2147483647},
    {"2147483648", out_of_range, 0},
    {"-2147483649", out_of_range, 0},
    {"4294967296", out_of_range, 0},
    {"4294967306", out_of_range, 0},           // wraps to 10 in 32 bits
    {"18446744073709551617", out_of_range, 0}, // wraps to 1 in 64 bits
    {"-18446744073709551616", out_of_range, 0},
    {"  2147483648xyz", out_of_range, 0},
    {"000000000000000000000000000002147483647", ok, 2147483647},
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, FollowsAtoiWithinRange) {
  const ParseCase &c = GetParam();
  const ParsedArgument parsed = parse_max_number(c.text);
  EXPECT_EQ(parsed.status, c.status) << '"' << c.text << '"';
  EXPECT_EQ(parsed.value, c.value) << '"' << c.text << '"';
}

// GoogleTest finds this by argument-dependent lookup and shows a failing case by its text, control
// characters escaped; without it the struct would be printed as raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os) {
  *os << testing::PrintToString(std::string(c.text));
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseTable, testing::ValuesIn(parse_cases));

TEST(ParseMaxNumber, MissingArgument) {
  EXPECT_EQ(parse_max_number(nullptr).status, ArgumentStatus::missing);
}

TEST(ParseMaxNumber, VeryLongDigitStrings) {
  const std::string zeros(100000, '0');
  // Leading zeros must not count towards the range, so the value stays 123 however many there are.
  EXPECT_EQ(parse_max_number((zeros + "123").c_str()).value, 123);
  EXPECT_EQ(parse_max_number(("-" + zeros + "123").c_str()).value, -123);
  EXPECT_EQ(parse_max_number(std::string(100000, '9').c_str()).status,
            ArgumentStatus::out_of_range);
  EXPECT_EQ(parse_max_number(("1" + zeros).c_str()).status, ArgumentStatus::out_of_range);
}

} // namespace
