// Malformed DATs: each fault with the offset, line and message it is reported with, in
// memory and through a stream read a few bytes at a time (where the window ends inside the
// faulty piece, the report must not move).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dat/dat.h"

namespace pelmora {
namespace {

// Runs a table of broken inputs through DatLoader and compares the whole error, so a parser change
// that moves a position or rewords a message shows up here. Each row holds one input and the fault
// expected in it. The loop loads a row once from memory and twice through a FILE (the empty input
// stays in memory), with a new loader and error each time. Rows are filled by position, and offset
// and line have the same type, so swapping those two still compiles.
struct ErrorCase {
  const char* label;
  // A std::string because an input may hold zero bytes: the utf-16 row passes its length, 6, where
  // a bare literal would end after three bytes.
  std::string input;
  // Bytes from the start of the input, counted from 0. An unterminated piece is reported at its
  // opening, a bad ROM value in XML at the first byte inside its quotes, and an element or block
  // left open at the end of the input.
  uint64_t offset;
  uint64_t line;
  // Compared as exact text, including any element or key name the parser puts into the message,
  // such as </gmae>.
  std::string what;
};

const std::string kHead = "<?xml version=\"1.0\"?>\n<datafile>\n";  // 33 bytes, 2 lines
const std::string kRom = "<game name=\"g\"><rom name=\"r\" size=\"1\" crc=\"1\"/></game>\n";
const std::string kSoft = "<softwarelist name=\"s\">\n";  // 24 bytes
// Also one line. "truncated in a string" expects 24 + 12 = 36, the opening quote of the string.
const std::string kCmp = "clrmamepro ( name \"n\" )\n";   // 24 bytes

// Several inputs sit just past a limit: 18446744073709551616 is 2^64, one more than uint64_t
// holds, and 1114112 is 0x110000, one past the last Unicode code point. Others have the right
// length and one wrong character, as the SHA-1 of 39 zeros and an 'x', so that a length check
// alone would not catch them.
TEST(DatErrors, ReportedWhereTheFaultLies) {
  const std::vector<ErrorCase> cases = {
      // Not a DAT, or another kind of file.
      {"empty", "", 0, 1,
       "not a DAT of a known kind (Logiqx XML, MAME software list or ClrMamePro)"},
      {"blanks", " \n\n", 3, 3,
       "not a DAT of a known kind (Logiqx XML, MAME software list or ClrMamePro)"},
      {"romcenter", "[CREDITS]\nauthor=x\n", 0, 1,
       "not a DAT of a known kind (Logiqx XML, MAME software list or ClrMamePro)"},
      {"html", "<!DOCTYPE html>\n<html><body/></html>", 16, 2,
       "not a DAT of a known kind (Logiqx XML, MAME software list or ClrMamePro)"},
      {"other block first", "driver ( name x )\n", 0, 1,
       "not a DAT of a known kind (Logiqx XML, MAME software list or ClrMamePro)"},
      {"utf-16", std::string("\xFF\xFE<\0d\0", 6), 0, 1, "unsupported encoding"},
      {"latin-9", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?><datafile/>", 30, 1,
       "unsupported encoding"},
      // XML structure.
      {"no root", "<?xml version=\"1.0\"?>\n<!-- only -->\n", 36, 3, "no root element"},
      {"unterminated tag", kHead + "<game name=\"g\"", 33, 3, "unterminated tag"},
      {"truncated in a value", kHead + "<game name=\"g", 33, 3, "unterminated tag"},
      {"mismatched end tag", kHead + "<game name=\"g\">\n</gmae>\n</datafile>", 49, 4,
       "end tag </gmae> does not match <game>"},
      {"end tag without start", "<datafile></datafile></datafile>", 21, 1,
       "end tag </datafile> without a start tag"},
      {"unclosed at end", kHead + "<game name=\"g\">\n", 49, 4,
       "end of file inside element <game>"},
      {"second root", "<datafile/>\n<datafile/>", 12, 2, "a second root element"},
      {"text outside", "<datafile/>\nx", 12, 2, "text outside the root element"},
      {"text before root", "x<datafile/>", 0, 1,
       "not a DAT of a known kind (Logiqx XML, MAME software list or ClrMamePro)"},
      {"attribute twice", kHead + "<game name=\"a\" name=\"b\">", 48, 3,
       "attribute name given twice"},
      {"no blank between", kHead + "<game name=\"a\"id=\"b\">", 47, 3,
       "expected a blank between attributes"},
      {"no equals", kHead + "<game name \"a\">", 44, 3, "expected '=' after an attribute name"},
      {"unquoted", kHead + "<game name=a>", 44, 3, "expected a quoted attribute value"},
      {"lt in value", kHead + "<game name=\"a<b\">", 46, 3, "'<' in an attribute value"},
      {"bad name", kHead + "<1game/>", 34, 3, "bad name"},
      {"xml declaration late", "\n<?xml version=\"1.0\"?><datafile/>", 1, 2,
       "XML declaration not at the start of the file"},
      {"declaration without version", "<?xml encoding=\"UTF-8\"?><datafile/>", 0, 1,
       "bad XML declaration"},
      {"doctype after root", "<datafile><!DOCTYPE x></datafile>", 10, 1,
       "DOCTYPE after the root element or twice"},
      {"unterminated doctype", "<!DOCTYPE datafile [ <!ENTITY x \"]>\">", 0, 1,
       "unterminated DOCTYPE"},
      {"unterminated comment", kHead + "<!-- open", 33, 3, "unterminated comment"},
      {"double hyphen", kHead + "<!-- a -- b -->", 40, 3, "'--' inside a comment"},
      {"unterminated cdata", kHead + "<game><![CDATA[x", 39, 3, "unterminated CDATA section"},
      {"cdata outside", "<![CDATA[x]]><datafile/>", 0, 1, "CDATA section outside the root element"},
      {"cdata end in text", kHead + "<game>a]]>b</game>", 40, 3, "']]>' in text"},
      {"unterminated pi", kHead + "<?pi x", 33, 3, "unterminated processing instruction"},
      {"unknown markup", kHead + "<!ELEMENT x ANY>", 33, 3, "unknown markup after '<!'"},
      // References and characters.
      {"unknown entity", kHead + "<game name=\"&eacute;\">", 45, 3, "unknown entity reference"},
      {"entity without semicolon", kHead + "<game>a & b</game>", 41, 3, "unknown entity reference"},
      {"char ref zero", kHead + "<game name=\"&#0;\">", 45, 3, "bad character reference"},
      {"char ref surrogate", kHead + "<game name=\"&#xD800;\">", 45, 3, "bad character reference"},
      {"char ref too large", kHead + "<game>&#1114112;</game>", 39, 3, "bad character reference"},
      {"char ref X", kHead + "<game>&#X41;</game>", 39, 3, "bad character reference"},
      {"char ref no digits", kHead + "<game>&#;</game>", 39, 3, "bad character reference"},
      {"control character", kHead + "<game>a\x01</game>", 40, 3, "character not allowed in XML"},
      {"bad utf-8", kHead + "<game name=\"\xC3\x28\">", 45, 3, "invalid UTF-8"},
      {"overlong utf-8", kHead + "<game>\xC0\xAF</game>", 39, 3, "invalid UTF-8"},
      // Values of a ROM.
      {"bad number", kHead + "<game><rom name=\"r\" size=\"12a\" crc=\"1\"/></game>", 59, 3,
       "bad size"},
      {"size too large", kHead + "<game><rom size=\"18446744073709551616\" crc=\"1\"/></game>", 50,
       3, "bad size"},
      {"bad hex crc", kHead + "<game><rom size=\"1\" crc=\"12345G78\"/></game>", 58, 3, "bad CRC"},
      {"crc too long", kHead + "<game><rom size=\"1\" crc=\"123456789\"/></game>", 58, 3,
       "bad CRC"},
      {"short md5", kHead + "<game><rom size=\"1\" crc=\"1\" md5=\"abc\"/></game>", 66, 3,
       "bad MD5"},
      {"bad sha1",
       kHead + "<game><rom size=\"1\" crc=\"1\" sha1=\"" + std::string(39, '0') + "x\"/></game>",
       67, 3, "bad SHA-1"},
      {"softlist bad size", kSoft + "<software><part><dataarea><rom size=\"0x\" crc=\"1\"/>", 61, 2,
       "bad size"},
      // Line ends: CRLF and a lone CR are one line end each.
      {"crlf lines", "<datafile>\r\n\r\n<game>\r\n</x>", 22, 4,
       "end tag </x> does not match <game>"},
      {"cr lines", "<datafile>\r\r<game>\r</x>", 19, 4, "end tag </x> does not match <game>"},
      {"mixed lines", "<datafile>\n\r\n\r<game></x>", 20, 4, "end tag </x> does not match <game>"},
      // ClrMamePro.
      {"truncated in a string", kCmp + "game ( name \"open", 36, 2, "unterminated string"},
      {"string over a line end", kCmp + "game ( name \"a\nb\" )", 36, 2, "unterminated string"},
      {"cmp bad crc", kCmp + "game (\r\n\trom ( name x size 1 crc 0xZZ )\r\n)", 57, 3, "bad CRC"},
      {"cmp bad size", kCmp + "game ( rom ( size -1 crc 1 ) )", 42, 2, "bad size"},
      {"cmp bad md5", kCmp + "game ( rom ( size 1 crc 1 md5 00 ) )", 54, 2, "bad MD5"},
      {"key without value", kCmp + "game ( name )", 31, 2, "key name without a value"},
      {"block without paren", kCmp + "game name", 29, 2, "expected '(' after game"},
      {"unclosed block", kCmp + "game ( rom ( name x )", 45, 2, "end of file inside a block"},
      {"stray close", kCmp + ")", 24, 2, "expected a block name"},
      {"key not a word", kCmp + "game ( \"name\" x )", 31, 2, "expected a key"},
  };
  for (const ErrorCase& c : cases) {
    // 0 stands for loading from memory and is not passed to set_read_size. With 1, a CR and its LF
    // can arrive in separate reads and must still count as one line end.
    for (const size_t read_size : {size_t{0}, size_t{1}, size_t{5}}) {
      DatLoader l;
      // New for each run: all three runs of a row expect the same values, so an error left from
      // the run before would hide one that was not filled in.
      DatError err;
      bool ok;
      const auto* data = reinterpret_cast<const uint8_t*>(c.input.data());
      // The empty input goes to add_bytes at every read size, since fmemopen may refuse a buffer
      // of size zero.
      if (read_size == 0 || c.input.empty()) {
        ok = l.add_bytes(data, c.input.size(), c.label, err);
      } else {
        // Has to come before add, which does the reading.
        l.set_read_size(read_size);
        // The cast is needed because fmemopen takes a non-const pointer; the stream is opened for
        // reading only, so the input is not written to.
        std::FILE* f = fmemopen(const_cast<char*>(c.input.data()), c.input.size(), "rb");
        ok = l.add(f, c.label, err);
        // The stream still belongs to the caller after add, even when add fails.
        std::fclose(f);
      }
      // Names the row and read size in a failure message, as all the checks share the same lines.
      const std::string where = std::string(c.label) + " read " + std::to_string(read_size);
      EXPECT_FALSE(ok) << where;
      EXPECT_EQ(err.what, c.what) << where;
      EXPECT_EQ(err.offset, c.offset) << where;
      EXPECT_EQ(err.line, c.line) << where;
      // A refused DAT must leave neither entries nor a header record behind.
      EXPECT_EQ(l.size(), 0u) << where;
      EXPECT_TRUE(l.infos().empty()) << where;
    }
  }
}

}  // namespace
}  // namespace pelmora
