// libFuzzer target: the argument parser must agree with an independent reading of the same rules
// built on strtoll, for every byte string a command line can carry.
#include "core/argument.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// strtoll follows atoi's rules for the text it reads, and reports overflow instead of undefined
// behaviour; only the 32-bit range check is ours.
ParsedArgument model(const std::string &text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return {ArgumentStatus::out_of_range, 0};
  }
  return {ArgumentStatus::ok, static_cast<std::int32_t>(value)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // A command-line argument ends at its first NUL byte.
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

  const ParsedArgument got = parse_max_number(text.c_str());
  const ParsedArgument want = model(text);
  if (got.status != want.status || got.value != want.value) {
    std::fprintf(stderr,
                 "parser disagrees on \"%s\": status %d value %d, model status %d value %d\n",
                 text.c_str(), static_cast<int>(got.status), got.value,
                 static_cast<int>(want.status), want.value);
    std::abort();
  }
  return 0;
}
