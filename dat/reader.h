// Inside dat/ only (and its tests and fuzzers): the window over a DAT's bytes, the records the
// three readers hand on before names are made safe and unique, and the readers themselves.
// Callers outside dat/ use dat.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dat/dat.h"

namespace pelmora::dat {

/// The bytes of a DAT as a window that slides over it: all of it for a DAT in memory, a few
/// reads of a file otherwise. Indices into the window stay valid until more() moves them.
class Input {
 public:
  /// The whole input in memory (not copied; it must outlive the Input).
  Input(const uint8_t* data, size_t size);
  /// A file read `read_size` bytes at a time.
  Input(std::FILE* file, size_t read_size);

  /// The bytes of the window.
  const uint8_t* data() const { return data_; }
  /// How many bytes the window holds.
  size_t size() const { return size_; }
  /// Stream offset of data()[0].
  uint64_t base() const { return base_; }
  /// True when no byte lies beyond the window: the whole input is in it.
  bool exhausted() const { return eof_; }
  /// True when a read failed (more() then returned false).
  bool read_failed() const { return read_failed_; }

  /// Drops the bytes before index `keep` and appends the next read to the window; every index
  /// at or above `keep` moves down by the returned `shift`. A read is the read size, or as
  /// long as the part kept when that is longer: a token longer than a read (which readers
  /// parse again from its start after each read) costs linear time, and the window stays
  /// within twice the token. Returns false when no byte could be added: the end of the input,
  /// or a read failure (read_failed()); the window is then unchanged but for the shift.
  bool more(size_t keep, size_t& shift);

  /// The line (from 1) of the byte at index `i` (at most size()).
  uint64_t line_at(size_t i) const;

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint64_t base_ = 0;
  std::FILE* file_ = nullptr;
  size_t read_size_ = 0;
  bool eof_ = true;
  bool read_failed_ = false;
  std::vector<uint8_t>
      buffer_;            ///< the window of a file; its capacity is the kept part plus a read
  uint64_t lines_ = 0;    ///< line ends before the window
  bool prev_cr_ = false;  ///< the byte before the window is a CR
};

/// Line ends in `n` bytes at `p` (CR, LF, and CRLF as one), the byte before them being a CR
/// when `prev_cr` is set; `prev_cr` is left telling whether the last byte is a CR.
uint64_t count_line_ends(const uint8_t* p, size_t n, bool& prev_cr);

/// One ROM of an image made of several, as a reader found it.
struct RecordRom {
  std::string_view name;
  uint64_t size = 0;
  uint32_t crc = 0;
};

/// One image as a reader found it, before its name is made safe and unique. The views are
/// valid only during the RecordSink call.
struct RecordView {
  std::string_view name;         ///< ROM name without extension, or software description
  std::string_view game;         ///< the game's (software's) name attribute
  std::string_view description;  ///< the game's (software's) description
  std::string_view cloneof;      ///< the game (software) it is a clone of; empty when none
  std::string_view rom;          ///< the ROM's own name (the first one for a combined image)
  uint32_t crc = 0;
  uint64_t size = 0;
  const uint8_t* md5 = nullptr;     ///< 16 bytes, or none
  const uint8_t* sha1 = nullptr;    ///< 20 bytes, or none
  const RecordRom* roms = nullptr;  ///< an image of several ROMs: `rom_count` of them, in order
  size_t rom_count = 0;             ///< 0 for an image of one ROM
};

/// Where a reader hands its records and header fields.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  /// One image, in document order.
  virtual void record(const RecordView& r) = 0;
};

/// What a reader found besides the records.
struct DatHeader {
  DatFormat format = DatFormat::kLogiqx;   ///< the kind the content showed
  std::string name, description, version;  ///< the header fields (see DatInfo)
  uint64_t skipped = 0;                    ///< ROMs or parts that gave no record (see dat.h)
};

/// The ROMs of one game (Logiqx, ClrMamePro) gathered until the game ends, so that its
/// description counts wherever it stands; then handed on as records. Storage is reused from
/// game to game.
class GameRoms {
 public:
  /// One ROM element's fields; a has_ flag for each one given.
  struct Rom {
    std::string name;  ///< the ROM's own name, decoded
    uint64_t size = 0;
    uint32_t crc = 0;
    bool has_size = false, has_crc = false, nodump = false, has_md5 = false, has_sha1 = false;
    uint8_t md5[16] = {};
    uint8_t sha1[20] = {};
  };
  /// Forgets the game before.
  void clear() { count_ = 0; }
  /// A new ROM of the game, every field cleared.
  Rom& add();
  /// Hands the ROMs that are images to `sink`, counting the others in `skipped`.
  void emit(std::string_view game, std::string_view description, std::string_view cloneof,
            RecordSink& sink, uint64_t& skipped) const;

 private:
  std::vector<Rom> roms_;
  size_t count_ = 0;
};

/// Reads one DAT of any of the three kinds from `in`, handing each image to `sink`. Returns
/// true with `header` filled; false with `err` filled (records may have been handed on before
/// the fault was found).
bool read_dat(Input& in, RecordSink& sink, DatHeader& header, DatError& err);

/// The two XML readers and the ClrMamePro reader, for read_dat: `pos` is the index of the
/// first byte after a byte-order mark.
bool read_xml(Input& in, size_t pos, RecordSink& sink, DatHeader& header, DatError& err);
bool read_clrmamepro(Input& in, size_t pos, RecordSink& sink, DatHeader& header, DatError& err);

/// Length of the UTF-8 sequence at `p` (`n` bytes available, p[0] >= 0x80): 2 to 4, 0 when it
/// is no valid sequence (an overlong form, a surrogate, above U+10FFFF), -1 when it is valid
/// as far as the `n` bytes go but cut short.
int utf8_length(const uint8_t* p, size_t n);

/// The ROM name less its ROM extension: a final "." and one to four letters and digits, at
/// least one a letter (dat.h's entry rules; core/names.h's strip_extension cuts any extension).
std::string_view strip_rom_extension(std::string_view rom);

/// Number parsing shared by the readers (a CRC-32 is text::parse_crc's). Each returns false for
/// text that is not one.
/// A size: decimal digits, or "0x" and hexadecimal digits; at most 2^64 - 1.
bool parse_size(std::string_view s, uint64_t& v);
/// `n` bytes as exactly 2n hexadecimal digits.
bool parse_hex_bytes(std::string_view s, uint8_t* out, size_t n);

/// Fills `err` for index `i` of the window and returns false.
bool fail_at(const Input& in, size_t i, std::string what, DatError& err);

/// What a DAT must show in its first bytes: everything before the root element's start tag
/// ends (XML) or the first block's "(" (ClrMamePro) lies in the first kSniff bytes, so a file
/// that is no DAT is refused after reading that much, however long it is.
inline constexpr uint64_t kSniff = 64 * 1024;
/// The longest piece a reader holds whole: a tag with its attributes, a comment, a processing
/// instruction, a CDATA section, a DOCTYPE, the wanted text of one element (XML), a word or
/// string (ClrMamePro). Memory for the window stays within a few times this, whatever the
/// input (the window keeps only the piece being read).
inline constexpr uint64_t kMaxPiece = 16 * 1024 * 1024;
/// The most attributes one XML element may have (DAT elements have a handful).
inline constexpr size_t kMaxAttributes = 256 * 1024;
/// How deep XML elements may nest (DATs nest four deep).
inline constexpr size_t kMaxDepth = 256;

// The readers' messages.
inline constexpr const char* kErrNotDat =
    "not a DAT of a known kind (Logiqx XML, MAME software list or ClrMamePro)";
inline constexpr const char* kErrRead = "the file cannot be read";
inline constexpr const char* kErrMemory = "out of memory";
inline constexpr const char* kErrBadSize = "bad size";
inline constexpr const char* kErrBadCrc = "bad CRC";
inline constexpr const char* kErrBadMd5 = "bad MD5";
inline constexpr const char* kErrBadSha1 = "bad SHA-1";
inline constexpr const char* kErrEncoding = "unsupported encoding";
inline constexpr const char* kErrTooLong = "markup, text or a token longer than 16 MiB";
inline constexpr const char* kErrTooDeep = "elements nested deeper than 256";
inline constexpr const char* kErrTooManyAttributes = "more than 262144 attributes in one element";
// XML
inline constexpr const char* kErrUnterminatedTag = "unterminated tag";
inline constexpr const char* kErrUnterminatedComment = "unterminated comment";
inline constexpr const char* kErrUnterminatedCdata = "unterminated CDATA section";
inline constexpr const char* kErrUnterminatedPi = "unterminated processing instruction";
inline constexpr const char* kErrUnterminatedDoctype = "unterminated DOCTYPE";
inline constexpr const char* kErrMismatch = "end tag </%s> does not match <%s>";
inline constexpr const char* kErrStrayEndTag = "end tag </%s> without a start tag";
inline constexpr const char* kErrUnclosed = "end of file inside element <%s>";
inline constexpr const char* kErrNoRoot = "no root element";
inline constexpr const char* kErrSecondRoot = "a second root element";
inline constexpr const char* kErrTextOutside = "text outside the root element";
inline constexpr const char* kErrBadName = "bad name";
inline constexpr const char* kErrDuplicateAttribute = "attribute %s given twice";
inline constexpr const char* kErrExpectedEquals = "expected '=' after an attribute name";
inline constexpr const char* kErrExpectedQuote = "expected a quoted attribute value";
inline constexpr const char* kErrExpectedSpace = "expected a blank between attributes";
inline constexpr const char* kErrLtInValue = "'<' in an attribute value";
inline constexpr const char* kErrUnknownEntity = "unknown entity reference";
inline constexpr const char* kErrBadCharRef = "bad character reference";
inline constexpr const char* kErrBadCharacter = "character not allowed in XML";
inline constexpr const char* kErrBadUtf8 = "invalid UTF-8";
inline constexpr const char* kErrCdataEnd = "']]>' in text";
inline constexpr const char* kErrDoubleHyphen = "'--' inside a comment";
inline constexpr const char* kErrMisplacedDecl = "XML declaration not at the start of the file";
inline constexpr const char* kErrBadDecl = "bad XML declaration";
inline constexpr const char* kErrMisplacedDoctype = "DOCTYPE after the root element or twice";
inline constexpr const char* kErrCdataOutside = "CDATA section outside the root element";
inline constexpr const char* kErrBadMarkup = "unknown markup after '<!'";
// ClrMamePro
inline constexpr const char* kErrUnterminatedString = "unterminated string";
inline constexpr const char* kErrExpectedOpen = "expected '(' after %s";
inline constexpr const char* kErrExpectedKey = "expected a key";
inline constexpr const char* kErrNoValue = "key %s without a value";
inline constexpr const char* kErrUnclosedBlock = "end of file inside a block";
inline constexpr const char* kErrExpectedBlock = "expected a block name";

}  // namespace pelmora::dat
