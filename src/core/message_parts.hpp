#pragma once
// What the lines on standard error are made of: who says them, and an error's text.

#include "core/line.hpp"

#include <cstring>
#include <string_view>

/// "range_sum: node 0 (host a): ", before what a node says of the run or of other nodes.
inline Line said_by(const NodeName &speaker) {
  Line line;
  line << "range_sum: " << speaker << ": ";
  return line;
}

/// "range_sum: node 2 (host c)", before what a node says of itself.
inline Line about(const NodeName &speaker) {
  Line line;
  line << "range_sum: " << speaker;
  return line;
}

/// An error number's text: strerrordesc_np reads a table, and unlike strerror takes no lock and
/// allocates nothing.
inline std::string_view error_text(int error) {
  const char *text = strerrordesc_np(error);
  return text == nullptr ? "unknown error" : text;
}
