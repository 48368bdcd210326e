// DAT files: reading the tables of known images that other tools publish (Logiqx XML, MAME
// software lists, ClrMamePro text) into one table of entries, and writing Logiqx XML DATs.
//
// A DAT is outside input. Its bytes are read through one bounds-checked window over the file
// (never its whole text), every size is 64 bits wide, nothing is allocated that the input
// cannot back, and every fault is an error value with the offset and line where it lies.
// What a DAT costs follows from what it holds: time linear in its size, and memory for its
// entries and a window that holds one piece at a time. Bounds that real DATs come nowhere
// near keep it so (dat/reader.h: the first 64 KiB must show a DAT; a piece held whole is at
// most 16 MiB; elements nest at most 256 deep with at most 262,144 attributes), and the hash
// tables of the loader are seeded per table, so that no DAT can make its entries collide.
//
// The XML the readers take is the subset DAT files use: elements, attributes in ' or ", the
// five named entities and numeric character references (&#N; &#xN;), comments, CDATA
// sections, processing instructions and the XML declaration (encoding UTF-8, US-ASCII or
// ISO-8859-1), and a DOCTYPE, which is skipped with its internal subset and never fetched or
// expanded: any other entity reference is an error. Well-formedness is checked as an XML
// parser would where it is cheap (end tags match, one root element, no text outside it,
// attribute names unique per element, values and text valid UTF-8).
//
// Entry rules.
// - Logiqx and ClrMamePro: one entry per ROM of a game (Logiqx `game`, `machine` or
//   `resource`; ClrMamePro `game`, `machine` or `resource` blocks) that has a CRC and a size
//   above 0 and is not marked nodump (Logiqx `status="nodump"`, ClrMamePro `flags nodump` or
//   `status nodump`). Its name is the ROM's name without its extension: a final "." followed
//   by one to four letters and digits, at least one of them a letter (".sms", ".bin", ".sf7";
//   "v1.1" keeps its ".1").
// - Software lists: one image per `part` of a `software` that holds ROMs (MAME loads each part
//   into its own slot or drive, so the two floppies of a set are two files). The image is the
//   part's ROM files one after the other, in document order, across its data areas: its CRC
//   is the files' CRCs combined with zlib's crc32_combine, its size their sum, and MD5/SHA-1
//   are kept only for an image of one file. A `rom` with loadflag `continue` or `ignore`
//   carries more bytes of the file before it (MAME counts them in that file's length; the
//   file's CRC covers them), so its size is added to that file; `reload`, `reload_plain` and
//   `fill` carry no bytes of a file and are passed over. A part gives no entry when one of its
//   files has no CRC or is `status="nodump"`, when it uses an interleaving or unknown loadflag
//   (`load16_byte` and the like: its image is no concatenation), or when its size is 0. The
//   name is the software's description; when more than one part of a software holds ROMs,
//   each image is named "description (part name)". (In the lists at hand, sms.xml's
//   multi-ROM software are cartridges whose chips lie back to back in one data area, and the
//   multi-part ones are floppy and tape sets.)
// - Across the DATs added to one loader, in order: a ROM with the CRC and size of an earlier
//   entry is left out (counted per DAT), and the names are made safe (dat_safe_name) and
//   unique: a name equal to an earlier one, ASCII letters compared without case (Windows file
//   systems fold case), gets " (2)", " (3)", ... the first number that makes it unique. The
//   first comer keeps the plain name.
// - Every entry keeps its game's parent as the DAT names it: Logiqx `cloneof` on `game` or
//   `machine`, ClrMamePro `cloneof` in a game block, software lists' `cloneof` on `software`.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dat/entry_table.h"

namespace pelmora {

namespace dat {
class Input;  ///< the window over a DAT's bytes (dat/reader.h, inside dat/ only)
}

/// The three kinds of DAT, told apart by content, never by file name.
enum class DatFormat { kLogiqx, kSoftwareList, kClrMamePro };

/// Why a DAT could not be read: the byte offset (from 0) and the line (from 1; LF, CRLF and a
/// lone CR each end one line) of the construct found wrong, and what is wrong with it.
struct DatError {
  uint64_t offset = 0;  ///< byte offset of the fault, from 0
  uint64_t line = 0;    ///< its line, from 1
  std::string what;     ///< the message, without offset or line
};

/// One ROM of an image made of several (a software-list part), as the DAT has it.
struct DatRom {
  std::string name;   ///< the ROM's own name
  uint64_t size = 0;  ///< its bytes (a `continue` or `ignore` ROM's counted in)
  uint32_t crc = 0;   ///< its CRC-32
};

/// One image of the table.
struct DatEntry {
  std::string name;         ///< safe and unique file name, no extension (the Windows program's
                            ///< in its ANSI code page)
  std::string game;         ///< the game's (software's) name attribute, as in the DAT
  std::string description;  ///< the game's (software's) description, as in the DAT
  std::string cloneof;      ///< the game (software) it is a clone of, as in the DAT; empty when
                            ///< none
  std::string rom;          ///< the ROM's own name; the first ROM's for a combined image
  uint32_t crc = 0;         ///< CRC-32 of the image
  uint64_t size = 0;        ///< size of the image in bytes, above 0
  bool has_md5 = false;     ///< md5 is known
  bool has_sha1 = false;    ///< sha1 is known
  std::array<uint8_t, 16> md5{};   ///< MD5 of the image, binary
  std::array<uint8_t, 20> sha1{};  ///< SHA-1 of the image, binary
  std::vector<DatRom> roms;        ///< an image of several ROMs: each of them, in order; empty
                                   ///< for an image of one ROM (`rom`, `size`, `crc`)
};

/// One DAT as loaded.
struct DatInfo {
  std::string path;                       ///< as the caller named it
  DatFormat format = DatFormat::kLogiqx;  ///< the kind its content showed
  std::string name;         ///< header name (Logiqx <header><name>, ClrMamePro clrmamepro name
                            ///< or an old DAT's first `emulator` block's name, software list
                            ///< name attribute)
  std::string description;  ///< header description
  std::string version;      ///< header version; empty for software lists
  uint64_t entries = 0;     ///< entries this DAT added to the table
  uint64_t left_out = 0;    ///< ROMs with the CRC and size of an earlier entry
  uint64_t skipped = 0;     ///< ROMs (software-list parts) that give no entry: no CRC, size 0,
                            ///< nodump, or a layout that is no concatenation
};

/// The table of known images made of one or more DATs, added in order.
class DatLoader {
 public:
  /// An empty table.
  DatLoader();
  ~DatLoader();
  DatLoader(const DatLoader&) = delete;
  DatLoader& operator=(const DatLoader&) = delete;

  /// Reads a DAT from `in` (opened by the caller for binary reading, positioned at its start)
  /// in chunks of the read size. `path` names it in infos(). Returns true with its entries
  /// added; false with `err` filled (a read failure too) and the loader as it was before.
  bool add(std::FILE* in, const std::string& path, DatError& err);

  /// The same for a DAT held in memory (`size` bytes at `data`).
  bool add_bytes(const uint8_t* data, size_t size, const std::string& path, DatError& err);

  /// The DATs added so far, in order.
  const std::vector<DatInfo>& infos() const { return infos_; }

  /// Number of entries in the table.
  uint64_t size() const;

  /// Entry `i` (below size()), in load order, as a copy of its own.
  DatEntry entry(uint64_t i) const;

  /// Hands the table over as it is kept, flat (entries in load order): the loader is left as
  /// a new one but for infos(). Call it after the last add (a later add starts a table of its
  /// own).
  EntryTable take_table();

  /// The same as copies of their own, in load order (for callers that keep a few entries or
  /// compare them; a table's worth of DatEntry costs several times the flat table).
  std::vector<DatEntry> take_entries();

  /// The size of each read from a file (default 1 MiB; at least 1). For tests of tokens that
  /// span reads.
  void set_read_size(size_t bytes) { read_size_ = bytes == 0 ? 1 : bytes; }

 private:
  struct Table;
  bool load(dat::Input& in, const std::string& path, DatError& err);
  std::vector<DatInfo> infos_;
  std::unique_ptr<Table> table_;
  size_t read_size_;
};

/// Makes a name from a DAT a safe file name (without extension) on Linux and Windows: path
/// separators `/` `\`, `:` `*` `?` `"` `<` `>` `|`, control characters and bytes that are not
/// UTF-8 become `_`; the name is cut to 200 bytes (at a character boundary); a leading dot
/// (so also "." and "..", and hidden files) and trailing dots and blanks become `_`; a
/// Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, any letter
/// case, with or without an extension) gets a leading `_`; an empty name is "_". Non-ASCII
/// UTF-8 stays as it is; the Windows program then converts the name to its ANSI code page,
/// each character the code page cannot hold becoming `_`. The result never leads outside the
/// folder it is placed in. This function can't fail.
std::string dat_safe_name(std::string_view name);

/// The header of a written DAT. Empty optional fields are left out; the required ones are
/// written even when empty.
struct DatHeaderOut {
  std::string name;         ///< required
  std::string description;  ///< required
  std::string category;     ///< optional; "FIXDATFILE" for a fixdat
  std::string version;      ///< required; dat_timestamp() gives a sortable one
  std::string date;         ///< optional
  std::string author;       ///< required
  std::string comment;      ///< optional
};

/// One ROM of a written game.
struct DatRomOut {
  std::string_view name;                          ///< the ROM's file name, UTF-8
  uint64_t size = 0;                              ///< in bytes
  uint32_t crc = 0;                               ///< CRC-32
  const std::array<uint8_t, 16>* md5 = nullptr;   ///< written when given
  const std::array<uint8_t, 20>* sha1 = nullptr;  ///< written when given
};

/// Writes a Logiqx XML DAT (DTD revision 1.4) into a stream the caller opened: the XML
/// declaration, the Logiqx DOCTYPE, `<datafile>`, the header, the games, `</datafile>`.
/// Names and texts are written as given (UTF-8), with `& < > " '` escaped, tab, LF and CR as
/// character references, and what XML cannot hold (other control characters, bytes that are
/// not UTF-8) as `_`; hexadecimal in lower case. Writes are buffered; every call returns
/// false once any write has failed (the caller writes to a temporary file and renames it only
/// after finish() returned true). The DTD wants at least one game: a caller with none to
/// write should say so rather than write the file.
class DatWriter {
 public:
  /// A writer into `out`, which stays the caller's to close.
  explicit DatWriter(std::FILE* out) : out_(out) {}

  /// Writes everything up to and including the header. Call once, first.
  bool begin(const DatHeaderOut& header);

  /// Writes one game with its description and ROMs; `cloneof`, when not empty, names the game
  /// it is a clone of (its attribute `cloneof`).
  bool game(std::string_view name, std::string_view description, std::span<const DatRomOut> roms,
            std::string_view cloneof = {});

  /// Closes the datafile and flushes the stream. Returns true when every write succeeded.
  bool finish();

 private:
  bool flush_if_full();
  std::FILE* out_;
  std::string buffer_;
  bool ok_ = true;
};

/// A sortable version text, "YYYYMMDD-HHMMSS", of `seconds` since 1970-01-01 00:00:00 UTC,
/// in UTC. This function can't fail.
std::string dat_timestamp(int64_t seconds);

/// The date "YYYY-MM-DD" of `seconds` since 1970-01-01 00:00:00 UTC, in UTC.
std::string dat_date(int64_t seconds);

}  // namespace pelmora
