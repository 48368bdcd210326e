// The pull parser for the XML subset DAT files use: markup and text over the sliding window,
// checked as an XML parser would where it is cheap, within the bounds of reader.h.
#include "dat/xml_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "text/text.h"

namespace pelmora::dat {

// Turns a decoding step into one number: the length of a whole valid character, -1 when the bytes
// are good so far but end too early, 0 when they can never be valid. Callers rely on the
// difference: -1 may be cured by more input, 0 is an error at once.
int utf8_length(const uint8_t* p, size_t n) {
  const text::Utf8Step step = text::utf8_step(p, n);
  if (step.valid) return static_cast<int>(step.length);
  return step.cut_short ? -1 : 0;
}

// Setting bit 0x20 maps 'A' (0x41) to 'a' (0x61) and leaves lowercase letters as they are. No
// locale is involved.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

namespace {

// Attributes of one element compared one by one as they come; more are sorted.
constexpr size_t kFewAttributes = 16;

// Byte classes.
enum : uint8_t {
  // Each class is one bit, since a byte can be in several: a letter both begins and continues a
  // name, while a digit only continues one.
  kNameStart = 1,  // may begin a name
  kNameChar = 2,   // may continue a name
  kBlank = 4,      // XML white space
  kValueStop = 8,  // ends the fast run of an attribute value
  kTextStop = 16,  // ends the fast run of text
};

// Filled in at compile time, so the scanning loops test a byte with one lookup and one mask.
struct ByteTable {
  uint8_t c[256] = {};
  constexpr ByteTable() {
    for (int b = 0; b < 256; ++b) {
      const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
      const bool digit = b >= '0' && b <= '9';
      // Bytes from 0x80 up count as name characters without being decoded; names are compared as
      // raw bytes.
      if (letter || b == '_' || b == ':' || b >= 0x80) c[b] |= kNameStart;
      if (letter || digit || b == '_' || b == ':' || b == '-' || b == '.' || b >= 0x80) {
        c[b] |= kNameChar;
      }
      if (b == ' ' || b == '\t' || b == '\n' || b == '\r') c[b] |= kBlank;
      // Both quotes stop the run because the table cannot know which one opened the value; value()
      // steps over the other. High bytes stop it to be checked or converted, and control
      // characters to be normalized or refused.
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\'' || b == '&' || b == '<') {
        c[b] |= kValueStop;
      }
      // Tab and line feed are ordinary in text, so they stay in the fast run. A carriage return
      // must stop it to become a line feed, and ']' because it may begin a forbidden "]]>".
      if ((b < 0x20 && b != '\t' && b != '\n') || b >= 0x80 || b == '&' || b == '<' || b == ']') {
        c[b] |= kTextStop;
      }
    }
  }
};
constexpr ByteTable kBytes;

bool is(uint8_t b, uint8_t cls) {
  return (kBytes.c[b] & cls) != 0;
}

// Example: 0xE9 becomes C3 A9, the top bits 3 going into the first byte and the low six bits 0x29
// into the second. The code point is not checked here; reference() does that first, and the other
// callers pass a single ISO-8859-1 byte.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The characters XML 1.0 allows: this leaves out NUL, most control characters, the surrogates D800
// to DFFF, and U+FFFE and U+FFFF.
bool is_xml_char(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The first "%s" takes `a` and a later one `b`. Inserted text is not scanned again, so a "%s" in a
// name from the document stays as it is.
std::string format1(const char* fmt, std::string_view a, std::string_view b = {}) {
  std::string out;
  const char* p = fmt;
  int arg = 0;
  for (; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += arg++ == 0 ? a : b;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

// Sets how far the piece at pos_ may be read (end_) and which error applies if it reaches that
// limit (clip_). A null clip_ means that the window's end is the limit, and more input may help.
void XmlParser::begin_piece() {
  const size_t n = in_.size();
  end_ = n;
  clip_ = nullptr;
  if (n - pos_ >= kMaxPiece) {
    end_ = pos_ + static_cast<size_t>(kMaxPiece);
    clip_ = kErrTooLong;
  }
  if (!root_seen_) {
    // Everything up to the end of the root's start tag lies in the first kSniff bytes.
    const uint64_t base = in_.base();
    // kSniff counts from the start of the input while end_ is an index into the window, so the
    // bytes already dropped are subtracted. A window that begins past the limit gives 0, which
    // makes the next piece fail.
    const size_t sniff = base >= kSniff ? 0 : static_cast<size_t>(kSniff - base);
    if (sniff <= end_) {
      end_ = sniff;
      clip_ = kErrNotDat;
    }
  }
}

// At the window's end inside a piece that begins at `at`: more bytes, or when none can come,
// the piece is unterminated.
Step XmlParser::more_or(size_t at, const char* what) {
  // The limit is tested before the input: once a piece has run into it, more bytes would not make
  // the piece acceptable.
  if (clip_ != nullptr) {
    fail(pos_, clip_);
    return Step::kFail;
  }
  // kMore makes next() fetch bytes and scan the piece again from pos_. A caller must therefore not
  // have moved pos_ or changed any lasting state before it gets here.
  if (!in_.exhausted()) return Step::kMore;
  fail(at, what);
  return Step::kFail;
}

// Runs until there is an event, the end or an error; comments, declarations and skipped text give
// kNone and the loop goes on. After an error each further call returns false. The views in `name`
// and `attrs` may point into the window, which the next call can shift, so a reader must copy what
// it wants to keep.
bool XmlParser::next(Ev& ev) {
  if (failed_) return false;
  for (;;) {
    if (pos_ >= in_.size()) {
      size_t shift;
      const bool got = in_.more(pos_, shift);
      // The window may have dropped bytes at its front, so kept indexes move down with it: with a
      // shift of 4096, pos_ 5000 becomes 904. Once the start of the document itself is gone,
      // start_ is SIZE_MAX and no position can match it.
      pos_ -= shift;
      start_ = start_ >= shift ? start_ - shift : SIZE_MAX;
      if (!got) {
        // Tested before the end-of-input cases, or a failed read would be reported as an unclosed
        // element or a missing root.
        if (in_.read_failed()) return failed_ = true, fail(pos_, kErrRead);
        if (inside()) {
          failed_ = true;
          // names_ holds the open names one after the other, so from the last offset to the end is
          // the innermost one.
          return fail(pos_, format1(kErrUnclosed, std::string_view(names_).substr(open_.back())));
        }
        if (!root_seen_) return failed_ = true, fail(pos_, kErrNoRoot);
        ev = Ev::kDone;
        return true;
      }
      continue;
    }
    const Step s = in_.data()[pos_] == '<' ? markup(ev) : characters(ev);
    switch (s) {
      case Step::kEvent:
        return true;
      case Step::kNone:
        break;
      case Step::kFail:
        failed_ = true;
        return false;
      // The piece did not fit in what the window holds. When nothing more came and no read failed,
      // the loop still tries the piece again: the method for that piece knows which error the end
      // of the input means there.
      case Step::kMore: {
        size_t shift;
        const bool got = in_.more(pos_, shift);
        pos_ -= shift;
        start_ = start_ >= shift ? start_ - shift : SIZE_MAX;
        if (!got && in_.read_failed()) return failed_ = true, fail(in_.size(), kErrRead);
        break;
      }
    }
  }
}

Step XmlParser::markup(Ev& ev) {
  begin_piece();
  const uint8_t* d = in_.data();
  const size_t n = end_;
  // Written as >= because the kSniff limit can put end_ before pos_, not just right behind it.
  if (pos_ + 1 >= n) return more_or(pos_, kErrUnterminatedTag);
  const uint8_t c = d[pos_ + 1];
  if (c == '/') return end_tag(ev);
  if (c == '?') return processing_instruction();
  if (c != '!') return start_tag(ev);
  // "<!--", "<![CDATA[" or "<!DOCTYPE"
  static constexpr std::string_view kComment = "<!--", kCdata = "<![CDATA[", kDoctype = "<!DOCTYPE";
  const std::string_view have(reinterpret_cast<const char*>(d + pos_), n - pos_);
  const auto begins = [&](std::string_view w) {
    // Compares only as many bytes as there are, so "<!DOC" at the window's end still passes for
    // the start of "<!DOCTYPE" and leads to a request for more instead of an error.
    return have.substr(0, w.size()) == w.substr(0, std::min(w.size(), have.size()));
  };
  for (const std::string_view w : {kComment, kCdata, kDoctype}) {
    if (!begins(w)) continue;
    if (have.size() < w.size()) return more_or(pos_, kErrBadMarkup);
    if (w == kComment) return comment();
    if (w == kCdata) return cdata(ev);
    return doctype();
  }
  fail(pos_, kErrBadMarkup);
  return Step::kFail;
}

// Reads the whole tag before it touches the open elements, pos_ or root_seen_, so a tag cut by the
// window can be scanned again from its '<'.
Step XmlParser::start_tag(Ev& ev) {
  const uint8_t* d = in_.data();
  const size_t n = end_;
  if (!inside() && root_seen_) {
    fail(pos_, kErrSecondRoot);
    return Step::kFail;
  }
  size_t i = pos_ + 1;
  if (!is(d[i], kNameStart)) {
    fail(i, kErrBadName);
    return Step::kFail;
  }
  while (i < n && is(d[i], kNameChar)) ++i;
  if (i == n) return more_or(pos_, kErrUnterminatedTag);
  const std::string_view tag_name(reinterpret_cast<const char*>(d + pos_ + 1), i - pos_ - 1);
  // Checked as soon as the name is whole, so that another kind of XML is refused for what it is
  // and not for some fault in its attributes.
  if (!root_seen_ && tag_name != "datafile" && tag_name != "softwarelist") {
    fail(pos_, kErrNotDat);
    return Step::kFail;
  }
  // A second scan of the same tag comes through here as well; without clearing, its attributes
  // would look like duplicates of those from the first.
  attrs.clear();
  scratch_.clear();
  bool is_empty = false;
  for (;;) {
    // Remembers where the blanks begin, so a missing one shows: in a="1"b="2" the scan stands at b
    // without having moved.
    const size_t blank = i;
    while (i < n && is(d[i], kBlank)) ++i;
    if (i == n) return more_or(pos_, kErrUnterminatedTag);
    if (d[i] == '>') {
      ++i;
      break;
    }
    if (d[i] == '/') {
      if (i + 1 == n) return more_or(pos_, kErrUnterminatedTag);
      if (d[i + 1] != '>') {
        fail(i, kErrUnterminatedTag);
        return Step::kFail;
      }
      i += 2;
      is_empty = true;
      break;
    }
    if (i == blank) {
      fail(i, kErrExpectedSpace);
      return Step::kFail;
    }
    if (!is(d[i], kNameStart)) {
      fail(i, kErrBadName);
      return Step::kFail;
    }
    Attr a;
    const size_t name_at = i;
    while (i < n && is(d[i], kNameChar)) ++i;
    if (i == n) return more_or(pos_, kErrUnterminatedTag);
    a.name = std::string_view(reinterpret_cast<const char*>(d + name_at), i - name_at);
    while (i < n && is(d[i], kBlank)) ++i;
    if (i == n) return more_or(pos_, kErrUnterminatedTag);
    if (d[i] != '=') {
      fail(i, kErrExpectedEquals);
      return Step::kFail;
    }
    ++i;
    while (i < n && is(d[i], kBlank)) ++i;
    if (i == n) return more_or(pos_, kErrUnterminatedTag);
    const uint8_t quote = d[i];
    if (quote != '"' && quote != '\'') {
      fail(i, kErrExpectedQuote);
      return Step::kFail;
    }
    ++i;
    const Step s = value(i, quote, a);
    if (s != Step::kNone) return s;
    // A few attributes are compared as they come; a long list once it is whole.
    for (size_t k = 0; k < attrs.size() && attrs.size() < kFewAttributes; ++k) {
      if (attrs[k].name == a.name) {
        fail(name_at, format1(kErrDuplicateAttribute, a.name));
        return Step::kFail;
      }
    }
    if (attrs.size() == kMaxAttributes) {
      fail(name_at, kErrTooManyAttributes);
      return Step::kFail;
    }
    attrs.push_back(a);
  }
  // The loop above compares the first 16 attributes. With 16 already stored, the 17th is added
  // unchecked, and the size of 17 then brings the sorted check here.
  if (attrs.size() > kFewAttributes) {
    const Step s = unique_attributes();
    if (s != Step::kNone) return s;
  }
  // An empty element is not pushed, so it costs neither depth nor room in names_. The second test
  // bounds the memory for open names, which the depth alone would not.
  if (!is_empty && (open_.size() >= kMaxDepth || names_.size() + tag_name.size() > kMaxPiece)) {
    fail(pos_, kErrTooDeep);
    return Step::kFail;
  }
  // Views into scratch_ are made only now: while attributes were still being read, an append could
  // have moved its storage and left earlier views dangling.
  for (Attr& a : attrs) {
    if (a.in_scratch) {
      a.value = std::string_view(scratch_).substr(a.scratch_begin, a.scratch_end - a.scratch_begin);
    }
  }
  // The tag is whole and accepted, so the results are set from here on. text_run_ starts again
  // because the limit on wanted text applies between two tags.
  name = tag_name;
  empty = is_empty;
  token = pos_;
  root_seen_ = true;
  text_run_ = 0;
  if (!is_empty) {
    // With "datafile" and "game" open, names_ is "datafilegame" and open_ holds 0 and 8. The name
    // is copied because the window may drop the start tag long before the end tag is compared with
    // it.
    open_.push_back(names_.size());
    names_.append(tag_name);
  }
  pos_ = i;
  ev = Ev::kStart;
  return Step::kEvent;
}

// The first attribute, in document order, whose name an earlier one has: an error. Sorting
// the names costs n log n however many attributes an element has (comparing each with every
// earlier one costs n squared).
Step XmlParser::unique_attributes() {
  // Indexes are sorted, not the attributes, which stay in document order for the reader.
  attr_order_.resize(attrs.size());
  for (size_t k = 0; k < attrs.size(); ++k) attr_order_[k] = static_cast<uint32_t>(k);
  std::stable_sort(attr_order_.begin(), attr_order_.end(),
                   [&](uint32_t x, uint32_t y) { return attrs[x].name < attrs[y].name; });
  // Keeps the lowest index among the first repeats. For the names b a b a a the sorted indexes are
  // 1 3 4 0 2; the repeats are 3 for a and 2 for b, so the error is given at 2. Index 4 is passed
  // over as a third a.
  size_t first = SIZE_MAX;
  for (size_t k = 1; k < attr_order_.size(); ++k) {
    // Equal names stand together, in document order: the second of a run is its first repeat.
    if (attrs[attr_order_[k]].name == attrs[attr_order_[k - 1]].name &&
        (k < 2 || attrs[attr_order_[k - 2]].name != attrs[attr_order_[k]].name)) {
      first = std::min<size_t>(first, attr_order_[k]);
    }
  }
  if (first == SIZE_MAX) return Step::kNone;
  const Attr& a = attrs[first];
  // The name is a view into the window, so its distance from the window's start is the index to
  // report.
  fail(static_cast<size_t>(reinterpret_cast<const uint8_t*>(a.name.data()) - in_.data()),
       format1(kErrDuplicateAttribute, a.name));
  return Step::kFail;
}

// An attribute value from index `i` (just behind the opening quote) to the closing quote,
// which `i` is left behind. Plain values stay views into the window; values with references,
// blanks to normalize or (ISO-8859-1) high bytes are decoded into the scratch buffer.
Step XmlParser::value(size_t& i, uint8_t quote, Attr& a) {
  const uint8_t* d = in_.data();
  const size_t n = end_;
  const size_t begin = i;
  // Kept so that a reader that rejects the value later, as rom_hashes() does, can report its
  // place.
  a.at = begin;
  // This first loop checks the value without copying it, and most of its exits are final; it falls
  // through to the decoding loop only when the text must differ from the raw bytes.
  for (;;) {
    while (i < n && !is(d[i], kValueStop)) ++i;
    if (i == n) return more_or(pos_, kErrUnterminatedTag);
    const uint8_t c = d[i];
    if (c == quote) {
      a.value = std::string_view(reinterpret_cast<const char*>(d + begin), i - begin);
      ++i;
      return Step::kNone;
    }
    if (c == '"' || c == '\'') {
      ++i;
      continue;
    }
    if (c == '<') {
      fail(i, kErrLtInValue);
      return Step::kFail;
    }
    if (c >= 0x80 && !latin1_) {
      const int len = utf8_length(d + i, n - i);
      if (len < 0) return more_or(pos_, kErrUnterminatedTag);
      if (len == 0) {
        fail(i, kErrBadUtf8);
        return Step::kFail;
      }
      i += static_cast<size_t>(len);
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      fail(i, kErrBadCharacter);
      return Step::kFail;
    }
    break;  // a reference, a blank to normalize or a high ISO-8859-1 byte: decode
  }
  // Offsets are stored instead of a view because scratch_ may still grow; start_tag() sets the
  // value from them. The part already passed has been checked and is copied as it is.
  a.in_scratch = true;
  a.scratch_begin = scratch_.size();
  scratch_.append(reinterpret_cast<const char*>(d + begin), i - begin);
  for (;;) {
    if (i == n) return more_or(pos_, kErrUnterminatedTag);
    const uint8_t c = d[i];
    if (c == quote) {
      a.scratch_end = scratch_.size();
      ++i;
      return Step::kNone;
    }
    if (c == '&') {
      size_t len;
      const Step s = reference(i, &scratch_, len);
      // reference() only says that its bytes ran out. more_or() then decides between fetching more
      // and the error of the limit.
      if (s == Step::kMore) return more_or(pos_, kErrUnterminatedTag);
      if (s == Step::kFail) return s;
      i += len;
      continue;
    }
    if (c == '<') {
      fail(i, kErrLtInValue);
      return Step::kFail;
    }
    if (c == '\r') {
      // CR LF is one line end, and a line end is one blank.
      if (i + 1 == n) return more_or(pos_, kErrUnterminatedTag);
      scratch_ += ' ';
      i += d[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    // Only a literal blank is changed: a tab typed into the value becomes a space, while one
    // written as &#9; goes through reference() and stays a tab.
    if (c == '\n' || c == '\t') {
      scratch_ += ' ';
      ++i;
      continue;
    }
    if (c < 0x20) {
      fail(i, kErrBadCharacter);
      return Step::kFail;
    }
    if (c >= 0x80) {
      if (latin1_) {
        // An ISO-8859-1 byte is its own code point, so it needs no table.
        append_utf8(scratch_, c);
        ++i;
        continue;
      }
      const int len = utf8_length(d + i, n - i);
      if (len < 0) return more_or(pos_, kErrUnterminatedTag);
      if (len == 0) {
        fail(i, kErrBadUtf8);
        return Step::kFail;
      }
      scratch_.append(reinterpret_cast<const char*>(d + i), static_cast<size_t>(len));
      i += static_cast<size_t>(len);
      continue;
    }
    scratch_ += static_cast<char>(c);
    ++i;
  }
}

// The reference at index `i` (its '&'): appends what it stands for to `out` (when given) and
// sets `len` to its length. kMore when the window ends inside it.
Step XmlParser::reference(size_t i, std::string* out, size_t& len) {
  const uint8_t* d = in_.data();
  const size_t n = end_;
  size_t j = i + 1;
  if (j < n && d[j] == '#') {
    ++j;
    // XML allows only the small x here; "&#X41;" finds no digits and is refused.
    const bool hex = j < n && d[j] == 'x';
    if (hex) ++j;
    uint32_t cp = 0;
    bool digits = false;
    for (; j < n; ++j) {
      const int v = text::hex_digit_value(static_cast<char>(d[j]));
      if (v < 0 || (!hex && v > 9)) break;
      digits = true;
      // Once the number is above 0x10FFFF it is left alone, so a long run of digits cannot wrap
      // around to a valid character. The largest value one step can give, 0x10FFFF * 16 + 15,
      // still fits in 32 bits.
      cp = cp > 0x10FFFF ? cp : cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    }
    if (j == n) {
      // With a limit set or input left, the caller must decide what follows; otherwise the
      // reference can never be finished and the error is given here.
      const bool more = clip_ != nullptr || !in_.exhausted();
      return more ? Step::kMore : (fail(i, kErrBadCharRef), Step::kFail);
    }
    if (!digits || d[j] != ';' || !is_xml_char(cp)) {
      fail(i, kErrBadCharRef);
      return Step::kFail;
    }
    if (out != nullptr) append_utf8(*out, cp);
    len = j + 1 - i;
    return Step::kNone;
  }
  while (j < n && is(d[j], kNameChar)) ++j;
  if (j == n) {
    const bool more = clip_ != nullptr || !in_.exhausted();
    return more ? Step::kMore : (fail(i, kErrUnknownEntity), Step::kFail);
  }
  const std::string_view word(reinterpret_cast<const char*>(d + i + 1), j - i - 1);
  char c = 0;
  // A missing ';' leaves `c` at 0 just as an unknown word does. Only the five predefined entities
  // are known: doctype() skips declarations without reading them, so an entity declared there is
  // an error when used.
  if (d[j] == ';') {
    if (word == "amp") c = '&';
    if (word == "lt") c = '<';
    if (word == "gt") c = '>';
    if (word == "quot") c = '"';
    if (word == "apos") c = '\'';
  }
  if (c == 0) {
    fail(i, kErrUnknownEntity);
    return Step::kFail;
  }
  if (out != nullptr) *out += c;
  len = j + 1 - i;
  return Step::kNone;
}

Step XmlParser::end_tag(Ev& ev) {
  const uint8_t* d = in_.data();
  const size_t n = end_;
  // markup() has seen the '/', so this index is at most `n`, and comparing for equality is enough.
  size_t i = pos_ + 2;
  if (i == n) return more_or(pos_, kErrUnterminatedTag);
  if (!is(d[i], kNameStart)) {
    fail(i, kErrBadName);
    return Step::kFail;
  }
  while (i < n && is(d[i], kNameChar)) ++i;
  if (i == n) return more_or(pos_, kErrUnterminatedTag);
  const std::string_view tag_name(reinterpret_cast<const char*>(d + pos_ + 2), i - pos_ - 2);
  while (i < n && is(d[i], kBlank)) ++i;
  if (i == n) return more_or(pos_, kErrUnterminatedTag);
  if (d[i] != '>') {
    fail(i, kErrUnterminatedTag);
    return Step::kFail;
  }
  if (!inside()) {
    fail(pos_, format1(kErrStrayEndTag, tag_name));
    return Step::kFail;
  }
  const std::string_view open_name = std::string_view(names_).substr(open_.back());
  if (open_name != tag_name) {
    fail(pos_, format1(kErrMismatch, tag_name, open_name));
    return Step::kFail;
  }
  // Cuts the closed name off the end: in "datafilegame" with offset 8, "datafile" is left, and its
  // own offset is again the last in open_.
  names_.resize(open_.back());
  open_.pop_back();
  text_run_ = 0;
  name = tag_name;
  pos_ = i + 1;
  ev = Ev::kEnd;
  return Step::kEvent;
}

Step XmlParser::comment() {
  const uint8_t* d = in_.data();
  const size_t n = end_;
  const std::string_view have(reinterpret_cast<const char*>(d), n);
  // Starts behind the opening "<!--", so in "<!-->" the opening hyphens do not also serve as the
  // closing ones. The first "--" found must be the end, since XML forbids it inside a comment.
  const size_t k = have.find("--", pos_ + 4);
  if (k == std::string_view::npos || k + 2 >= n) return more_or(pos_, kErrUnterminatedComment);
  if (d[k + 2] != '>') {
    fail(k, kErrDoubleHyphen);
    return Step::kFail;
  }
  pos_ = k + 3;
  return Step::kNone;
}

Step XmlParser::processing_instruction() {
  const uint8_t* d = in_.data();
  const size_t n = end_;
  const std::string_view have(reinterpret_cast<const char*>(d), n);
  size_t i = pos_ + 2;
  if (i == n) return more_or(pos_, kErrUnterminatedPi);
  if (!is(d[i], kNameStart)) {
    fail(i, kErrBadName);
    return Step::kFail;
  }
  while (i < n && is(d[i], kNameChar)) ++i;
  if (i == n) return more_or(pos_, kErrUnterminatedPi);
  const std::string_view target = have.substr(pos_ + 2, i - pos_ - 2);
  if (i < n && !is(d[i], kBlank) && d[i] != '?') {
    fail(i, kErrBadName);
    return Step::kFail;
  }
  // `have` ends at end_, so a "?>" beyond the limit is not found and the limit's own error is
  // given.
  const size_t end = have.find("?>", i);
  if (end == std::string_view::npos) return more_or(pos_, kErrUnterminatedPi);
  if (ascii_iequal(target, "xml")) {
    // The target "xml" is reserved in any case of letters: it must be written in small letters and
    // stand at the very start of the document. Other targets are skipped unread.
    if (target != "xml" || pos_ != start_) {
      fail(pos_, kErrMisplacedDecl);
      return Step::kFail;
    }
    const Step s = xml_declaration(i, end);
    if (s != Step::kNone) return s;
  }
  pos_ = end + 2;
  return Step::kNone;
}

// The pseudo-attributes of the XML declaration between `i` and `end` (its "?>"): a version
// is required; the encoding, when given, must be one this reader knows.
Step XmlParser::xml_declaration(size_t i, size_t end) {
  const uint8_t* d = in_.data();
  bool version = false;
  for (;;) {
    const size_t blank = i;
    while (i < end && is(d[i], kBlank)) ++i;
    if (i == end) break;
    if (i == blank || !is(d[i], kNameStart)) {
      fail(i, kErrBadDecl);
      return Step::kFail;
    }
    const size_t name_at = i;
    while (i < end && is(d[i], kNameChar)) ++i;
    const std::string_view key(reinterpret_cast<const char*>(d + name_at), i - name_at);
    while (i < end && is(d[i], kBlank)) ++i;
    if (i == end || d[i] != '=') {
      fail(i, kErrBadDecl);
      return Step::kFail;
    }
    ++i;
    while (i < end && is(d[i], kBlank)) ++i;
    if (i == end || (d[i] != '"' && d[i] != '\'')) {
      fail(i, kErrBadDecl);
      return Step::kFail;
    }
    const uint8_t quote = d[i++];
    const size_t value_at = i;
    while (i < end && d[i] != quote) ++i;
    if (i == end) {
      fail(value_at, kErrBadDecl);
      return Step::kFail;
    }
    const std::string_view v(reinterpret_cast<const char*>(d + value_at), i - value_at);
    ++i;
    if (key == "version") {
      // Any version number that is a name's characters (expat takes "2.0" as well).
      version = !v.empty();
      for (const char ch : v) version = version && is(static_cast<uint8_t>(ch), kNameChar);
      if (!version) {
        fail(value_at, kErrBadDecl);
        return Step::kFail;
      }
    } else if (key == "encoding") {
      // From here on high bytes in values and text are converted to UTF-8 instead of checked.
      // US-ASCII needs no mode of its own, being a subset of UTF-8.
      if (ascii_iequal(v, "ISO-8859-1")) {
        latin1_ = true;
      } else if (!ascii_iequal(v, "UTF-8") && !ascii_iequal(v, "US-ASCII")) {
        fail(value_at, kErrEncoding);
        return Step::kFail;
      }
    } else if (key != "standalone") {
      fail(name_at, kErrBadDecl);
      return Step::kFail;
    }
  }
  if (!version) {
    fail(pos_, kErrBadDecl);
    return Step::kFail;
  }
  return Step::kNone;
}

Step XmlParser::cdata(Ev& ev) {
  if (!inside()) {
    fail(pos_, kErrCdataOutside);
    return Step::kFail;
  }
  const uint8_t* d = in_.data();
  const size_t n = end_;
  const std::string_view have(reinterpret_cast<const char*>(d), n);
  // Nine is the length of "<![CDATA[". The section is handled only once its "]]>" is in the
  // window, so it gives at most one text event.
  const size_t content = pos_ + 9;
  const size_t end = have.find("]]>", content);
  if (end == std::string_view::npos) return more_or(pos_, kErrUnterminatedCdata);
  if (want_text) {
    // The sum is compared by subtraction, which cannot overflow as text_run_ never passes
    // kMaxPiece. It is added to only after the end was found, so a second scan does not count the
    // same bytes twice.
    if (end - content > kMaxPiece - text_run_) {
      fail(pos_, kErrTooLong);
      return Step::kFail;
    }
    text_run_ += end - content;
  }
  text_buf_.clear();
  for (size_t i = content; i < end;) {
    const uint8_t c = d[i];
    if (c >= 0x80) {
      if (latin1_) {
        if (want_text) append_utf8(text_buf_, c);
        ++i;
        continue;
      }
      // The length stops at the "]]>", so a character cut there is malformed and not a reason to
      // wait for more.
      const int len = utf8_length(d + i, end - i);
      if (len <= 0) {
        fail(i, kErrBadUtf8);
        return Step::kFail;
      }
      if (want_text)
        text_buf_.append(reinterpret_cast<const char*>(d + i), static_cast<size_t>(len));
      i += static_cast<size_t>(len);
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      fail(i, kErrBadCharacter);
      return Step::kFail;
    }
    if (c == '\r') {
      if (want_text) text_buf_ += '\n';
      i += i + 1 < end && d[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    if (want_text) text_buf_ += static_cast<char>(c);
    ++i;
  }
  pos_ = end + 3;
  // Without want_text the bytes are still checked, but nothing is collected and no event is given.
  // read_elements() depends on this: it appends text through a pointer that is null when no text
  // is wanted.
  if (text_buf_.empty()) return Step::kNone;
  text = text_buf_;
  ev = Ev::kText;
  return Step::kEvent;
}

// Skips a DOCTYPE, its internal subset included: quoted literals, comments and processing
// instructions inside it may hold any of "[]<>".
Step XmlParser::doctype() {
  if (root_seen_ || doctype_seen_) {
    fail(pos_, kErrMisplacedDoctype);
    return Step::kFail;
  }
  const uint8_t* d = in_.data();
  const size_t n = end_;
  const std::string_view have(reinterpret_cast<const char*>(d), n);
  bool subset = false;
  // Nine is the length of "<!DOCTYPE".
  size_t i = pos_ + 9;
  while (i < n) {
    const uint8_t c = d[i];
    // Applies inside and outside the subset, so a '>' or ']' in a quoted literal ends nothing.
    if (c == '"' || c == '\'') {
      const size_t close = have.find(static_cast<char>(c), i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else if (subset && c == '<' && have.substr(i, 4) == "<!--") {
      const size_t close = have.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
    } else if (subset && c == '<' && have.substr(i, 2) == "<?") {
      const size_t close = have.find("?>", i + 2);
      if (close == std::string_view::npos) break;
      i = close + 2;
    } else if (subset && c == '<' && i + 4 > n) {
      break;  // perhaps a comment cut by the window
    } else if (!subset && c == '[') {
      subset = true;
      ++i;
    } else if (subset && c == ']') {
      subset = false;
      ++i;
    } else if (!subset && c == '>') {
      // Set only when the whole declaration has been passed. If set earlier, a second scan after
      // kMore would take the same DOCTYPE for a misplaced one.
      doctype_seen_ = true;
      pos_ = i + 1;
      return Step::kNone;
    } else {
      ++i;
    }
  }
  return more_or(pos_, kErrUnterminatedDoctype);
}

// Text from pos_ up to the next '<' or as far as the window lets it be decoded. Outside the
// root element only blanks may stand. A piece that stops short of a reference, a UTF-8
// sequence, a CR or a "]]>" cut by the window ends before it; when nothing could be taken,
// kMore.
Step XmlParser::characters(Ev& ev) {
  const uint8_t* d = in_.data();
  size_t n = in_.size();
  // begin_piece() is not called for text, so both are set here; reference() reads them.
  end_ = n;
  clip_ = nullptr;
  size_t i = pos_;
  if (!inside()) {
    // Before the root, blanks as far as kSniff at most.
    const uint64_t base = in_.base();
    const size_t sniff = base >= kSniff ? 0 : static_cast<size_t>(kSniff - base);
    const bool sniffing = !root_seen_ && sniff <= n;
    if (sniffing) n = sniff;
    while (i < n && is(d[i], kBlank)) ++i;
    if (i < n && d[i] != '<') {
      fail(i, kErrTextOutside);
      return Step::kFail;
    }
    if (i == n && sniffing) {
      fail(i, kErrNotDat);
      return Step::kFail;
    }
    // Blanks outside the root are consumed even when the window ends in them, as no later byte can
    // change what they mean.
    pos_ = i;
    return Step::kNone;
  }
  const bool want = want_text;
  // Wanted text is kept: at most kMaxPiece raw bytes of it between two tags.
  bool capped = false;
  if (want && kMaxPiece - text_run_ <= n - pos_) {
    n = pos_ + static_cast<size_t>(kMaxPiece - text_run_);
    end_ = n;
    clip_ = kErrTooLong;
    capped = true;
  }
  // True when no byte can follow the window. A sequence cut at the text limit is not the last, so
  // it is left for the next call instead of being taken as malformed.
  const bool last = in_.exhausted() && !capped;
  text_buf_.clear();
  for (;;) {
    const size_t run = i;
    while (i < n && !is(d[i], kTextStop)) ++i;
    if (want) text_buf_.append(reinterpret_cast<const char*>(d + run), i - run);
    if (i == n) break;
    const uint8_t c = d[i];
    if (c == '<') break;
    if (c == '&') {
      size_t len;
      const Step s = reference(i, want ? &text_buf_ : nullptr, len);
      // The text before the '&' can still be handed on; the reference is read again from its start
      // in the next call.
      if (s == Step::kMore) break;
      if (s == Step::kFail) return s;
      i += len;
      continue;
    }
    if (c == '\r') {
      // A CR at the end of the window may be half of a CR LF. Taking it now would give two line
      // feeds for one line end.
      if (i + 1 == n && !last) break;
      if (want) text_buf_ += '\n';
      i += i + 1 < n && d[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    if (c == ']') {
      // With "a]" at the end of the window, "a" is given and the ']' held back, since "]>" may
      // follow. At the end of the input it is plain text.
      if (i + 2 >= n && !last && (i + 1 == n || d[i + 1] == ']')) break;
      if (i + 2 < n && d[i + 1] == ']' && d[i + 2] == '>') {
        fail(i, kErrCdataEnd);
        return Step::kFail;
      }
      if (want) text_buf_ += ']';
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (latin1_) {
        if (want) append_utf8(text_buf_, c);
        ++i;
        continue;
      }
      const int len = utf8_length(d + i, n - i);
      if (len < 0 && !last) break;
      if (len <= 0) {
        fail(i, kErrBadUtf8);
        return Step::kFail;
      }
      if (want) text_buf_.append(reinterpret_cast<const char*>(d + i), static_cast<size_t>(len));
      i += static_cast<size_t>(len);
      continue;
    }
    fail(i, kErrBadCharacter);
    return Step::kFail;
  }
  // Not one byte could be taken. Under the text limit more input would not help, so that is an
  // error; otherwise the cut sequence needs more of the window.
  if (i == pos_) {
    if (!capped) return Step::kMore;
    fail(pos_, kErrTooLong);
    return Step::kFail;
  }
  // Raw bytes are counted, not decoded ones, so "&amp;" counts as five.
  if (want) text_run_ += i - pos_;
  pos_ = i;
  if (!want || text_buf_.empty()) return Step::kNone;
  text = text_buf_;
  ev = Ev::kText;
  return Step::kEvent;
}

// Gives an empty view both for a missing attribute and for an empty one. start_tag() refuses
// duplicates, so the first match is the only one.
std::string_view attr(const XmlParser& p, std::string_view key) {
  for (const Attr& a : p.attrs) {
    if (a.name == key) return a.value;
  }
  return {};
}

}  // namespace pelmora::dat
