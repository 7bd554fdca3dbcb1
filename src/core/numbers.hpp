#pragma once
// Whole decimal numbers in text: the one digit reader that every part of the program uses.

#include <cstddef>
#include <cstdint>
#include <string_view>

/// The digits at the start of a text, read.
struct Digits {
  std::int64_t value; ///< their number, or -1 where it is above the limit asked for
  std::size_t count;  ///< how many digits there were (0: none, and value is -1)
};

/// Reads every decimal digit of `text` from `at` on, whatever their number: the value, or -1
/// once it is above `limit` (at most 2^62), and how many there were.
constexpr Digits read_digits(std::string_view text, std::size_t at, std::int64_t limit) {
  Digits digits{0, 0};
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits.count) {
    if (digits.value >= 0) {
      digits.value = digits.value * 10 + (text[at] - '0');
      digits.value = digits.value > limit ? -1 : digits.value;
    }
  }
  return digits.count == 0 ? Digits{-1, 0} : digits;
}

/// Reads a whole number from 0 to `limit` that is all of `text`: digits only, leading zeros
/// allowed. -1 for a null or empty text, any other character, or a value above `limit`.
constexpr std::int64_t parse_count(std::string_view text, std::int64_t limit) {
  const Digits digits = read_digits(text, 0, limit);
  return digits.count == text.size() ? digits.value : -1;
}

constexpr std::int64_t parse_count(const char *text, std::int64_t limit) {
  return text == nullptr ? -1 : parse_count(std::string_view(text), limit);
}

/// The longest deadline accepted, in seconds: about 68 years, what a 32-bit count holds.
constexpr std::int64_t max_timeout_seconds = 2147483647;

/// Reads a deadline as RANGE_SUM_TIMEOUT gives it: whole seconds from 0 to max_timeout_seconds.
/// Null (unset) and the empty string give 0, no deadline, as does "0"; anything else that is not
/// such a number gives -1.
constexpr std::int64_t parse_timeout(const char *text) {
  return text == nullptr || *text == '\0' ? 0 : parse_count(text, max_timeout_seconds);
}
