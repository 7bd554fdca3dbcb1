#pragma once
// N, read from a node's command line by atoi's rules, and held to the 32-bit range.

#include "core/numbers.hpp"

#include <cstdint>
#include <string_view>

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

/// Reads N from `text` by atoi's rules: leading white space (" \t\n\v\f\r") is skipped, one
/// optional '+' or '-' is taken, then decimal digits up to the first other character. Text
/// without a leading number (a lone sign, a sign and a blank) gives 0, and trailing text is
/// ignored, as atoi does. Unlike atoi, a number outside -2147483648..2147483647 gives
/// out_of_range however many digits it has (leading zeros do not count), and null gives missing.
constexpr ParsedArgument parse_max_number(const char *text) {
  if (text == nullptr) {
    return {ArgumentStatus::missing, 0};
  }
  const std::string_view all(text);
  const std::size_t at = all.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string_view::npos) {
    return {ArgumentStatus::ok, 0};
  }
  const bool negative = all[at] == '-';
  const std::size_t first = at + (all[at] == '+' || negative ? 1 : 0);
  constexpr std::int64_t most = std::int64_t{1} << 31; // |INT32_MIN|
  const Digits digits = read_digits(all, first, most);
  if (digits.count == 0) {
    return {ArgumentStatus::ok, 0};
  }
  if (digits.value < 0 || digits.value > (negative ? most : most - 1)) {
    return {ArgumentStatus::out_of_range, 0};
  }
  return {ArgumentStatus::ok, static_cast<std::int32_t>(negative ? -digits.value : digits.value)};
}

/// Encodes what one node read as one number that nodes can compare in a reduction: an accepted N
/// is itself, an out-of-range number lies above every N, and a missing argument above that. Two
/// nodes read the same thing exactly when their keys are equal; argument_from_key inverts it.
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

/// The reading that argument_key encoded as `key`; any other key gives missing.
constexpr ParsedArgument argument_from_key(std::int64_t key) {
  if (key >= -(std::int64_t{1} << 31) && key < (std::int64_t{1} << 31)) {
    return {ArgumentStatus::ok, static_cast<std::int32_t>(key)};
  }
  return {key == std::int64_t{1} << 32 ? ArgumentStatus::out_of_range : ArgumentStatus::missing, 0};
}
