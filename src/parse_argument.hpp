#pragma once

#include <cstdint>

/// What one node made of its argument.
enum class ArgumentStatus : std::uint8_t {
  ok,
  missing,      ///< no argument was given
  out_of_range, ///< the leading number lies outside the 32-bit signed range
};

/// One node's reading of its argument.
struct ParsedArgument {
  ArgumentStatus status;
  std::int32_t value; ///< the number; 0 unless status is ok
};

/// Reads the upper bound N from `text` by atoi's rules: leading white space (" \t\n\v\f\r") is
/// skipped, one optional '+' or '-' is taken, then decimal digits up to the first other character.
/// Text without a leading number (including a lone sign, or a sign followed by a blank) gives 0
/// with status ok, and trailing text is ignored, as atoi does. Unlike atoi, a number outside
/// -2147483648..2147483647 gives out_of_range however many digits it has, and a null `text`
/// gives missing. Leading zeros do not count towards the range.
constexpr ParsedArgument parse_max_number(const char *text) {
  if (text == nullptr) {
    return {ArgumentStatus::missing, 0};
  }
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') {
    ++p;
  }
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') {
    ++p;
  }
  // The magnitude saturates just past the largest accepted one, so any digit string is safe.
  constexpr std::uint64_t limit = std::uint64_t{1} << 31; // |INT32_MIN|
  std::uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
    if (magnitude > limit) {
      magnitude = limit + 1;
    }
  }
  if (magnitude > (negative ? limit : limit - 1)) {
    return {ArgumentStatus::out_of_range, 0};
  }
  const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
  return {ArgumentStatus::ok,
          static_cast<std::int32_t>(negative ? -signed_magnitude : signed_magnitude)};
}

/// Encodes what one node read as one number that nodes can compare in a reduction: an accepted N
/// is itself, an out-of-range number lies above every N, and a missing argument above that. Two
/// nodes read the same thing exactly when their keys are equal, and argument_from_key inverts it.
constexpr std::int64_t argument_key(const ParsedArgument &argument) {
  switch (argument.status) {
  case ArgumentStatus::ok:
    return argument.value;
  case ArgumentStatus::out_of_range:
    return std::int64_t{1} << 32;
  case ArgumentStatus::missing:
    break;
  }
  return std::int64_t{1} << 33;
}

/// The reading that argument_key encoded as `key`; a key that argument_key cannot produce gives
/// missing.
constexpr ParsedArgument argument_from_key(std::int64_t key) {
  if (key >= -(std::int64_t{1} << 31) && key < (std::int64_t{1} << 31)) {
    return {ArgumentStatus::ok, static_cast<std::int32_t>(key)};
  }
  if (key == std::int64_t{1} << 32) {
    return {ArgumentStatus::out_of_range, 0};
  }
  return {ArgumentStatus::missing, 0};
}
