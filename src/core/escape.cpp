// Text as each report form must hold it.
#include "core/escape.hpp"

#include <array>
#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence (of a character that is not a control character) at
// `at`, or 0 for a byte that is not one.
std::size_t character_at(std::string_view text, std::size_t at) {
  const auto byte = [&text](std::size_t i) {
    return i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{0};
  };
  const std::uint8_t lead = byte(at);
  if (lead >= 0x20 && lead < 0x7f) {
    return 1;
  }
  const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                             : lead >= 0xe0 && lead <= 0xef ? 3
                             : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                            : 0;
  // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
  const std::uint8_t low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  const std::uint8_t high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  if (length == 0 || byte(at + 1) < low || byte(at + 1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) {
      return 0;
    }
  }
  return length;
}

// U+FFFE and U+FFFF: valid UTF-8, but no XML 1.0 characters.
bool is_xml_noncharacter(std::string_view character) {
  return character == "\xef\xbf\xbe" || character == "\xef\xbf\xbf";
}

// Copies `text`, with each character `special` names replaced by what it returns (nullptr:
// kept), and each byte that is no character as `prefix` "xHH".
template <typename Special>
std::string escaped(std::string_view text, Special special, std::string_view prefix,
                    bool xml = false) {
  constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (const char *instead = special(text[at])) {
      out += instead;
      ++at;
    } else if (const std::size_t length = character_at(text, at);
               length > 0 && !(xml && is_xml_noncharacter(text.substr(at, length)))) {
      out += text.substr(at, length);
      at += length;
    } else {
      const auto byte = static_cast<std::uint8_t>(text[at++]);
      out.append(prefix).append("x").append(1, hex[byte >> 4]).append(1, hex[byte & 15]);
    }
  }
  return out;
}

} // namespace

std::string json_string(std::string_view text) {
  std::string out(1, '"');
  out += escaped(
      text,
      [](char c) -> const char * {
        return c == '"'    ? "\\\""
               : c == '\\' ? "\\\\"
               : c == '\n' ? "\\n"
               : c == '\t' ? "\\t"
                           : nullptr;
      },
      "\\\\");
  return out += '"';
}

std::string xml_text(std::string_view text) {
  return escaped(
      text,
      [](char c) -> const char * {
        return c == '&'    ? "&amp;"
               : c == '<'  ? "&lt;"
               : c == '>'  ? "&gt;"
               : c == '"'  ? "&quot;"
               : c == '\n' ? "&#10;"
               : c == '\t' ? "&#9;"
               : c == '\r' ? "&#13;"
                           : nullptr;
      },
      "\\", true);
}

std::string label_value(std::string_view text) {
  return escaped(
      text,
      [](char c) -> const char * {
        return c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\n' ? "\\n" : nullptr;
      },
      "\\\\");
}
