// The pull parser for the XML subset DAT files use (see dat.h) over the sliding window of
// reader.h, which the Logiqx and software-list readers read their elements from. Inside dat/
// only.
//
// Each piece of markup is parsed from its first byte over the window; when the window ends
// before the piece does, the parser asks for more and parses the piece again from its start
// (Input::more grows a long piece's reads, so that costs linear time). Text between tags is
// taken in pieces and never needs to be whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dat/reader.h"

namespace pelmora::dat {

/// What next() met: a start tag, an end tag, text, or the end of the input.
enum class Ev { kStart, kEnd, kText, kDone };
/// What a piece of markup or text came to (inside the parser).
enum class Step { kEvent, kNone, kMore, kFail };

/// One attribute of the last start tag.
struct Attr {
  std::string_view name;
  std::string_view value;
  size_t at = 0;  // window index of the value's first byte
  size_t scratch_begin = 0, scratch_end = 0;
  bool in_scratch = false;
};

/// The pull parser. After next() gives kStart: name, attrs, empty, token; kEnd: name; kText:
/// text. Views are valid until the next call.
class XmlParser {
 public:
  XmlParser(Input& in, size_t pos, DatError& err) : in_(in), err_(err), pos_(pos), start_(pos) {}

  bool next(Ev& ev);
  bool fail(size_t i, std::string what) { return fail_at(in_, i, std::move(what), err_); }

  std::string_view name;
  std::vector<Attr> attrs;
  bool empty = false;
  size_t token = 0;  // window index of the '<' of the last start tag
  std::string_view text;
  bool want_text = false;  // set by the caller: deliver the text at the current depth

 private:
  Step markup(Ev& ev);
  Step start_tag(Ev& ev);
  Step end_tag(Ev& ev);
  Step comment();
  Step processing_instruction();
  Step cdata(Ev& ev);
  Step doctype();
  Step characters(Ev& ev);
  Step xml_declaration(size_t content, size_t end);
  Step value(size_t& i, uint8_t quote, Attr& a);
  Step reference(size_t i, std::string* out, size_t& len);
  Step more_or(size_t at, const char* what);
  bool inside() const { return !open_.empty(); }
  void begin_piece();
  Step unique_attributes();

  // Where the piece of markup at pos_ must end within the window (end_), and why it may go no
  // further when that is before the window's end or at it (clip_, else nullptr): a piece
  // longer than kMaxPiece, or markup before the root's start tag that reaches past kSniff.
  size_t end_ = 0;
  const char* clip_ = nullptr;

  Input& in_;
  DatError& err_;
  size_t pos_;
  size_t start_;  // where the XML declaration may stand
  bool failed_ = false;
  bool latin1_ = false;
  bool root_seen_ = false;
  bool doctype_seen_ = false;
  std::string names_;         // the names of the open elements, one after the other
  std::vector<size_t> open_;  // where each open element's name begins in names_
  std::string scratch_;       // decoded attribute values
  std::string text_buf_;
  uint64_t text_run_ = 0;             // raw bytes of wanted text since the last tag
  std::vector<uint32_t> attr_order_;  // attribute numbers, sorted by name
};

/// The value of the attribute `key` of the last start tag; empty when it has none.
std::string_view attr(const XmlParser& p, std::string_view key);

/// Whether `a` and `b` are equal, ASCII letters compared without case.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace pelmora::dat
