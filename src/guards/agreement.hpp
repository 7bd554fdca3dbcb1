#pragma once
// The nodes' agreement on what they read from their command lines and environments.

#include "guards/messages.hpp"
#include "parse_argument.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

/// What one node brings to the agreement.
struct Reading {
  ParsedArgument argument;       ///< its N
  std::int64_t options;          ///< options_key of its command line
  Problem problem;               ///< what is wrong with its options or environment, if anything
  std::string_view problem_text; ///< the option or value that is wrong, for node 0's own line
  int error;                     ///< errno, for a report that cannot be written
};

/// Has every node compare what it read with what the others read, in one collective, so that
/// all nodes decide alike whether to go on and none is left waiting: an MPMD launch or a wrapper
/// can give nodes different command lines. Returns nothing when the run goes on; otherwise 2,
/// the status every node ends with, after node 0 has said why on standard error (once per run),
/// naming the nodes by `hosts` (every node's host, at node 0): first a node's wrong option or
/// environment (the worst kind, at the lowest rank), then nodes that read different N, then an N
/// that is refused, then nodes given different options.
std::optional<int> agree_on_reading(const Reading &mine, const NodeName &me,
                                    const std::vector<std::string_view> &hosts);
