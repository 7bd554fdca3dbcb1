#pragma once
// A line of text built in a fixed buffer, so that a signal handler can build one too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

/// A node as the lines name it, by its number and its host: "node 3 (host c7)", or "node 3"
/// where the host is not known.
struct NodeName {
  int number;
  std::string_view host;
};

/// One line of at most `capacity` characters, built by appending text and numbers. It never
/// allocates, locks or calls the C library, so it may be built in a signal handler; text past
/// the capacity is dropped, so that a line stays one line however long what it quotes is.
class Line {
public:
  static constexpr std::size_t capacity = 480;

  /// Appends `text`, or as much of it as fits.
  constexpr Line &operator<<(std::string_view text) {
    for (const char c : text) {
      if (length_ == capacity) {
        break;
      }
      text_[length_++] = c;
    }
    return *this;
  }

  /// Appends `value` in decimal, with a minus sign when it is negative; every 64-bit value,
  /// its smallest included.
  constexpr Line &operator<<(std::int64_t value) {
    std::array<char, 20> digits{};
    std::size_t count = 0;
    const bool negative = value < 0;
    // Negated digit by digit, so that the smallest value needs no larger type.
    for (bool first = true; first || value != 0; first = false) {
      const auto digit = static_cast<int>(value % 10);
      digits[count++] = static_cast<char>('0' + (negative ? -digit : digit));
      value /= 10;
    }
    if (negative) {
      *this << std::string_view("-");
    }
    while (count > 0) {
      const char c = digits[--count];
      *this << std::string_view(&c, 1);
    }
    return *this;
  }

  constexpr Line &operator<<(int value) { return *this << std::int64_t{value}; }

  /// Appends `node` as the lines name a node.
  constexpr Line &operator<<(const NodeName &node) {
    *this << "node " << node.number;
    return node.host.empty() ? *this : *this << " (host " << node.host << ")";
  }

  constexpr std::string_view view() const { return {text_.data(), length_}; }
  constexpr bool empty() const { return length_ == 0; }

private:
  std::array<char, capacity> text_{};
  std::size_t length_ = 0;
};
