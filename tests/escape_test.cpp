// Text as each report form holds it, against outputs written out by hand.
#include "core/escape.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

struct EscapeCase {
  const char *what;
  std::string_view text;
  std::string_view json; // quotes included
  std::string_view xml;
  std::string_view label;
};

// A byte that is no character, or a control character, is written as \xHH (with its backslash
// escaped where the form reads backslashes): JSON's and Prometheus's readers give back "\xff",
// the four characters, as XML's does from the unescaped form.
const EscapeCase cases[] = {
    {"plain ASCII", "node-7.rack_2:/x@y", "\"node-7.rack_2:/x@y\"", "node-7.rack_2:/x@y",
     "node-7.rack_2:/x@y"},
    {"nothing", "", "\"\"", "", ""},
    {"quotes", "say \"hi\"", "\"say \\\"hi\\\"\"", "say &quot;hi&quot;", "say \\\"hi\\\""},
    {"a backslash", "a\\b", "\"a\\\\b\"", "a\\b", "a\\\\b"},
    {"XML's own characters", "<a & b>'", "\"<a & b>'\"", "&lt;a &amp; b&gt;'", "<a & b>'"},
    {"a line feed", "a\nb", "\"a\\nb\"", "a&#10;b", "a\\nb"},
    {"a tab", "a\tb", "\"a\\tb\"", "a&#9;b", "a\\\\x09b"},
    {"NUL and other control characters", "\0\x01\x1f\x7f"sv, "\"\\\\x00\\\\x01\\\\x1f\\\\x7f\"",
     "\\x00\\x01\\x1f\\x7f", "\\\\x00\\\\x01\\\\x1f\\\\x7f"},
    {"the edges of printable ASCII", " ~", "\" ~\"", " ~", " ~"},
    {"2-byte UTF-8 (U+00E9)", "h\xc3\xa9te", "\"h\xc3\xa9te\"", "h\xc3\xa9te", "h\xc3\xa9te"},
    {"3-byte UTF-8 (U+20AC)", "\xe2\x82\xac", "\"\xe2\x82\xac\"", "\xe2\x82\xac", "\xe2\x82\xac"},
    {"4-byte UTF-8 (U+1F600)", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\xf0\x9f\x98\x80",
     "\xf0\x9f\x98\x80"},
    {"U+D7FF and U+E000, beside the surrogates", "\xed\x9f\xbf\xee\x80\x80",
     "\"\xed\x9f\xbf\xee\x80\x80\"", "\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80"},
    {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\"", "\xf4\x8f\xbf\xbf",
     "\xf4\x8f\xbf\xbf"},
    {"the byte 0xff", "a\xff-z", "\"a\\\\xff-z\"", "a\\xff-z", "a\\\\xff-z"},
    {"a lone continuation byte", "\x80", "\"\\\\x80\"", "\\x80", "\\\\x80"},
    {"a 3-byte sequence cut at the end", "\xe2\x82", "\"\\\\xe2\\\\x82\"", "\\xe2\\x82",
     "\\\\xe2\\\\x82"},
    {"a 3-byte sequence cut by ASCII", "\xe2\x82z", "\"\\\\xe2\\\\x82z\"", "\\xe2\\x82z",
     "\\\\xe2\\\\x82z"},
    {"a 2-byte sequence cut by another", "\xc3\xc3\xa9", "\"\\\\xc3\xc3\xa9\"", "\\xc3\xc3\xa9",
     "\\\\xc3\xc3\xa9"},
    {"a 4-byte sequence cut at the end", "\xf0\x9f\x98", "\"\\\\xf0\\\\x9f\\\\x98\"",
     "\\xf0\\x9f\\x98", "\\\\xf0\\\\x9f\\\\x98"},
    {"'/' in an overlong 2-byte form", "\xc0\xaf", "\"\\\\xc0\\\\xaf\"", "\\xc0\\xaf",
     "\\\\xc0\\\\xaf"},
    {"'/' in an overlong 3-byte form", "\xe0\x80\xaf", "\"\\\\xe0\\\\x80\\\\xaf\"",
     "\\xe0\\x80\\xaf", "\\\\xe0\\\\x80\\\\xaf"},
    {"U+FFFF in an overlong 4-byte form", "\xf0\x8f\xbf\xbf", "\"\\\\xf0\\\\x8f\\\\xbf\\\\xbf\"",
     "\\xf0\\x8f\\xbf\\xbf", "\\\\xf0\\\\x8f\\\\xbf\\\\xbf"},
    {"the surrogate U+D800", "\xed\xa0\x80", "\"\\\\xed\\\\xa0\\\\x80\"", "\\xed\\xa0\\x80",
     "\\\\xed\\\\xa0\\\\x80"},
    {"the surrogate U+DFFF", "\xed\xbf\xbf", "\"\\\\xed\\\\xbf\\\\xbf\"", "\\xed\\xbf\\xbf",
     "\\\\xed\\\\xbf\\\\xbf"},
    {"U+110000, past the last code point", "\xf4\x90\x80\x80", "\"\\\\xf4\\\\x90\\\\x80\\\\x80\"",
     "\\xf4\\x90\\x80\\x80", "\\\\xf4\\\\x90\\\\x80\\\\x80"},
    {"a lead byte 0xf5, past any code point", "\xf5\x80\x80\x80",
     "\"\\\\xf5\\\\x80\\\\x80\\\\x80\"", "\\xf5\\x80\\x80\\x80", "\\\\xf5\\\\x80\\\\x80\\\\x80"},
};

TEST(Escape, ByHand) {
  for (const EscapeCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json_string(c.text), c.json);
    EXPECT_EQ(xml_text(c.text), c.xml);
    EXPECT_EQ(label_value(c.text), c.label);
  }
}

// Every byte alone: printable ASCII as itself (or the form's escape), any other byte as \xHH.
TEST(Escape, EveryByteAlone) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    std::array<char, 8> hex{};
    std::snprintf(hex.data(), hex.size(), "x%02x", static_cast<unsigned>(byte));
    const bool printable = byte >= 0x20 && byte <= 0x7e;
    const std::string as_is = printable ? text : std::string();
    SCOPED_TRACE(hex.data());
    const std::string json = byte == '"'    ? "\\\""
                             : byte == '\\' ? "\\\\"
                             : byte == '\n' ? "\\n"
                             : byte == '\t' ? "\\t"
                             : printable    ? as_is
                                            : std::string("\\\\") + hex.data();
    EXPECT_EQ(json_string(text), "\"" + json + "\"");
    const std::string label = byte == '"'    ? "\\\""
                              : byte == '\\' ? "\\\\"
                              : byte == '\n' ? "\\n"
                              : printable    ? as_is
                                             : std::string("\\\\") + hex.data();
    EXPECT_EQ(label_value(text), label);
    // A carriage return is XML's to hold: XmlCarriageReturn says how.
    if (byte != '\r') {
      const std::string xml = byte == '&'    ? "&amp;"
                              : byte == '<'  ? "&lt;"
                              : byte == '>'  ? "&gt;"
                              : byte == '"'  ? "&quot;"
                              : byte == '\n' ? "&#10;"
                              : byte == '\t' ? "&#9;"
                              : printable    ? as_is
                                             : std::string("\\") + hex.data();
      EXPECT_EQ(xml_text(text), xml);
    }
  }
}

// XML 1.0 holds a carriage return, which xml_text's contract leaves out of the bytes written as
// \xHH; a literal one would reach a reader as a blank (attribute values are normalised), so it
// is the character reference. Disabled until the code and its contract agree.
TEST(Escape, XmlCarriageReturn) { EXPECT_EQ(xml_text("a\rb"), "a&#13;b"); }

// U+FFFE and U+FFFF are valid UTF-8 but no XML 1.0 characters: a report that held one would not
// be read at all (a --name of U+FFFF makes one), so each of their bytes is written as \xHH.
TEST(Escape, XmlNoncharacters) {
  EXPECT_EQ(xml_text("a\xef\xbf\xbe-z"), "a\\xef\\xbf\\xbe-z");
  EXPECT_EQ(xml_text("\xef\xbf\xbf"), "\\xef\\xbf\\xbf");
  // U+FFFD, beside them, is an XML character.
  EXPECT_EQ(xml_text("\xef\xbf\xbd"), "\xef\xbf\xbd");
}

} // namespace
