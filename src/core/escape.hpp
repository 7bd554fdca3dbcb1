#pragma once
// Text as each report form must hold it: valid UTF-8 whatever the bytes were (a host's name may
// be anything), and the form's own characters escaped.

#include <string>
#include <string_view>

/// `text` as a JSON string, quotes included: '"', '\', line feed and tab escaped, and every other
/// control character below 0x20 or DEL, or byte that is not part of valid UTF-8, written as the
/// four characters \xHH (so the byte 0xff becomes "\\xff").
std::string json_string(std::string_view text);

/// `text` for an XML attribute or element: &, <, >, ", tab, line feed and carriage return as
/// character references, and every byte of what XML 1.0 cannot hold (another control character
/// below 0x20 or DEL, U+FFFE, U+FFFF) or that is not part of valid UTF-8 as the four characters
/// \xHH.
std::string xml_text(std::string_view text);

/// `text` as a Prometheus label's value, without its quotes: '\', '"' and line feed escaped as
/// the text format asks, and every other control character below 0x20 or DEL, or byte that is
/// not part of valid UTF-8, as \xHH (its backslash escaped).
std::string label_value(std::string_view text);
