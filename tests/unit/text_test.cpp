// The text helpers every subsystem shares (text/text.h): hexadecimal digits and CRC-32 texts,
// as the DAT readers, the table's lookups, the digests, the journal and the configuration read
// them; names made safe to print; formatted text.
#include <gtest/gtest.h>

#include <string>

#include "text/text.h"

namespace pelmora {
namespace {

TEST(TextHex, DigitsOfEitherCaseAndNothingElse) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(text::hex_digit_value(ch), want) << c;
  }
}

TEST(TextCrc, OneToEightDigitsAreACrcAndTheLeadingDigitsAreItsValue) {
  struct Case {
    std::string text;
    bool whole;
    uint32_t crc;
  };
  const Case cases[] = {
      {"887d9f6b", true, 0x887d9f6bu},
      {"887D9F6B", true, 0x887d9f6bu},
      {"0", true, 0},
      {"00000000", true, 0},
      {"ffffffff", true, 0xffffffffu},
      {"1a", true, 0x1au},
      {"", false, 0},
      {"123456789", false, 0x12345678u},  // nine digits: the first eight are read
      {"887d9f6b and more", false, 0x887d9f6bu},
      {"12g4", false, 0x12u},
      {"g", false, 0},
      {" 1", false, 0},
      {"0x12", false, 0},
      {"-1", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t crc = 0xDEADBEEFu;
    EXPECT_EQ(text::parse_crc(c.text, crc), c.whole) << c.text;
    EXPECT_EQ(crc, c.crc) << c.text;
  }
}

TEST(TextPrintable, ControlCharactersAreWrittenOutByteByByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"Ace of Aces (UE) [!].sms", "Ace of Aces (UE) [!].sms"},
      {"", ""},
      {"esc\x1b]0;owned\x07.sms", "esc\\x1b]0;owned\\x07.sms"},
      {"line\nforged", "line\\x0aforged"},
      {"tab\t\x7f", "tab\\x09\\x7f"},
      {"c1 \xc2\x85 \xc2\x9f", "c1 \\xc2\\x85 \\xc2\\x9f"},  // NEL, APC in UTF-8
      {"nbsp \xc2\xa0 é", "nbsp \xc2\xa0 é"},                // printable above U+009F
      {"cut \xc2", "cut \xc2"},                              // no second byte: no C1 control
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::printable(in), out) << out;
}

TEST(TextFormat, PrintfFormatsAsStrings) {
  EXPECT_EQ(text::format_text("%d of %d known %s ROMS", 330, 672, "Sega"),
            "330 of 672 known Sega ROMS");
  EXPECT_EQ(text::format_text("%08lx", 0xBADC0DEul), "0badc0de");
  EXPECT_EQ(text::format_text("%s", ""), "");
  EXPECT_EQ(text::format_text("%s", std::string(300, 'x').c_str()), std::string(300, 'x'));
}

}  // namespace
}  // namespace pelmora
