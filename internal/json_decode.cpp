// Search answers are decoded in two passes. The first is simdjson's first
// stage: one fast pass over the whole body that checks its UTF-8, that every
// string is closed and holds no raw control character, and indexes where
// each token begins (four bytes per token). The walk here then reads the
// tokens in order and checks what the first stage did not: the order of
// brackets, commas, colons and values, every number and literal, and every
// escape, also in members that are skipped; it keeps the six fields as it
// passes them. No document is built, so beside the body only the index and
// the kept strings take memory.
//
// The walk reads the top-level object a unit at a time: a member, or an
// element of the issues array. So a body that arrives in pieces is read as
// it comes (SearchStream): each window, from the first unit not yet read to
// just after the last bracket in it, is indexed and walked,
// and only the bytes of the unit it cuts are kept for the next. A window
// must begin and end outside any string for the first stage; it begins
// where a unit does, and TokenSource, which reads each byte once as it
// comes, tells where it may end.
//
// Anything the walk does not accept as it is, including a value of the wrong
// kind, goes to the slower path: the scanner reports a syntax error as a
// streaming decoder would, or finds where the first value ends (the rest is
// ignored) and hands it to the exact decoder, which decides.
#include "internal/json_decode.h"

#include <simdjson.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/body_pool.h"
#include "internal/json_exact.h"
#include "internal/json_fields.h"
#include "internal/json_scan.h"
#include "internal/json_blank.h"
#include "internal/json_unescape.h"
#include "internal/token_index.h"
#include "util.h"

namespace zorv {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// How much a decoder that reads in growing blocks (512 bytes first, then
// each block twice the buffer plus 512) has taken in to see offset.
size_t BlocksCovering(size_t offset, size_t size) {
  size_t taken = 512;
  while (taken <= offset && taken < size) taken = 2 * taken + 512;
  return std::min(taken, size);
}

// What the walk keeps from one decoding to the next beside the index. The
// records are allocated one after another; a list of references or a buffer
// that grew among them would leave a hole there at each step, and the pages
// around the holes stay resident for as long as the records are kept.
struct WalkBuffers {
  std::vector<IssueRef> issues;  // the records so far; empty between walks
  IssueDraft draft;
};

// Where a walk stands between two units: the top-level object's members
// and the elements of its issues array are read one at a time, so that a
// body that arrives in pieces can be read as far as it has come.
struct Place {
  enum Where { kValue, kMember, kIssue, kAfterMember, kEnd } where = kValue;
  bool first = true;                // no member or element yet in the object or array here
  const Schema* element = nullptr;  // in the issues array: what an element holds
};

// The walk over the index. Every method answers false where it does not
// accept what it finds, and the slower path then decides.
class Walker {
 public:
  Walker(std::string_view body, const uint32_t* tokens, size_t count, WalkBuffers& buffers)
      : s_(body.data()), size_(body.size()), tokens_(tokens), count_(count), buffers_(buffers) {}

  size_t At() const { return at_; }
  size_t Count() const { return count_; }
  // Where token i begins in the body.
  size_t Offset(size_t i) const { return tokens_[i]; }

  // Reads the unit at place and moves place past it. Records go to the kept
  // list as their element ends, and into search, sized to fit, as the array
  // ends. A unit that is refused leaves place, the list and the records of
  // search as they were, except for a member it set.
  bool Unit(Place& place, SearchShape shape, Search& search) {
    std::vector<IssueRef>& issues = buffers_.issues;
    switch (place.where) {
      case Place::kValue:
        if (Peek() != '{') return false;
        ++at_;
        place = {Place::kMember, true};
        return true;
      case Place::kMember: {
        if (place.first && Peek() == '}') {
          ++at_;
          place = {Place::kEnd};
          return true;
        }
        std::string_view key;
        if (!Key(key)) return false;
        const Member* member = MemberOf(SchemaOf(shape), key);
        bool ok = false;
        switch (member ? member->kind : Member::Kind::kObject) {
          case Member::Kind::kIssues:
            // null leaves the records as they are.
            if (Peek() != '[') {
              ok = Literal("null");
              break;
            }
            ++at_;
            search.Issues.clear();
            search.HasIssues = true;
            issues.clear();
            place = {Place::kIssue, true, member->object};
            return true;
          case Member::Kind::kPageToken:
            ok = Text(search.NextPageToken);
            break;
          case Member::Kind::kIsLast:
            ok = Bool(search.IsLast);
            break;
          case Member::Kind::kTotal:
            // Read where it is a whole number, passed over as any member else.
            // Only a number's token is measured: a body that ends after the
            // colon has no token here, only the sentinel at its end.
            search.Total = Peek() == '-' || IsDigit(Peek())
                               ? WholeNumber(std::string_view(s_ + tokens_[at_], TokenEnd() - tokens_[at_]))
                               : -1;
            ok = Skip();
            break;
          default:
            // No member of the search's own, or a record's, which stands in records only.
            ok = !member && Skip();
        }
        if (ok) place = {Place::kAfterMember};
        return ok;
      }
      case Place::kIssue: {
        if (place.first && Peek() == ']') {
          ++at_;
          place = {Place::kAfterMember};
          return true;
        }
        bool null = Peek() == 'n';
        if (!(null ? Literal("null") : Issue(*place.element))) return false;
        char c = Peek();
        ++at_;
        if (c != ',' && c != ']') return false;
        if (issues.size() < kLimits.issues) issues.push_back(null ? IssueRef() : MakeIssue(buffers_.draft.issue));
        if (c == ',') {
          place = {Place::kIssue, false, place.element};
          return true;
        }
        search.Issues.assign(std::make_move_iterator(issues.begin()), std::make_move_iterator(issues.end()));
        issues.clear();
        place = {Place::kAfterMember};
        return true;
      }
      case Place::kAfterMember: {
        char c = Peek();
        ++at_;
        if (c == ',') place = {Place::kMember, false};
        if (c == '}') place = {Place::kEnd};
        return c == ',' || c == '}';
      }
      default:
        // Nothing may follow the value; where something does, the slower
        // path finds where the value ends.
        return false;
    }
  }

 private:
  // The first byte of the token here; 0 past the last, where the index's
  // two sentinels point at the string's closing NUL.
  [[gnu::always_inline]] char Peek() const { return s_[tokens_[at_]]; }

  // Where the token here ends: where the next begins, less the blanks.
  [[gnu::always_inline]] size_t TokenEnd() const {
    size_t end = tokens_[at_ + 1];
    // A token begins with a byte that is not blank, so this stops there.
    while (IsJsonBlank(s_[end - 1])) --end;
    return end;
  }

  // Where the closing quote of the string token at `at` stands, or 0 where
  // the token does not end in one. The first stage closed the string at its
  // first unescaped quote; any quote after that would begin a token of its
  // own, so a quote that ends the token closes it.
  [[gnu::always_inline]] static size_t ClosingQuote(const char* s, const uint32_t* tokens, size_t at) {
    size_t end = tokens[at + 1];
    // Mostly the next token follows the closing quote at once.
    if (s[end - 1] != '"') {
      while (IsJsonBlank(s[end - 1])) --end;
      if (s[end - 1] != '"') return 0;
    }
    return end - 1;
  }

  // The string token here, between its quotes, and passed; its escapes,
  // where escaped says it holds any, are for the caller to check.
  [[gnu::always_inline]] bool RawString(std::string_view& raw, bool& escaped) {
    // The members in locals: the stores through raw and escaped would
    // otherwise make the compiler read them again.
    const char* s = s_;
    const size_t at = at_;
    const size_t begin = size_t{tokens_[at]} + 1;
    const size_t close = ClosingQuote(s, tokens_, at);
    if (close < begin) return false;
    at_ = at + 1;
    escaped = HasBackslash(begin, close);
    raw = std::string_view(s + begin, close - begin);
    return true;
  }

  // The string token here, its escapes checked, and passed.
  [[gnu::always_inline]] bool String() {
    std::string_view raw;
    bool escaped;
    return RawString(raw, escaped) && (!escaped || EscapesAreSound(raw));
  }

  // The string token here, passed, and its text: raw where it holds no
  // escape, else unescaped into buffer, which views it then.
  [[gnu::always_inline]] bool String(std::string_view& text, std::string& buffer) {
    bool escaped;
    if (!RawString(text, escaped)) return false;
    if (!escaped) return true;
    bool ok = false;
    buffer.resize_and_overwrite(text.size(), [&](char* to, size_t) {
      size_t size = UnescapeInto(text, to);
      ok = size != kBrokenEscape;
      return ok ? size : 0;
    });
    text = buffer;
    return ok;
  }

  // Whether a backslash lies in [begin, end). One search of the body finds
  // the next backslash for every string up to it.
  [[gnu::always_inline]] bool HasBackslash(size_t begin, size_t end) {
    if (slash_ < begin) {
      const void* found = std::memchr(s_ + begin, '\\', size_ - begin);
      slash_ = found ? static_cast<const char*>(found) - s_ : size_;
    }
    return slash_ < end;
  }

  // A member's key, unescaped where it holds an escape, and its colon.
  [[gnu::always_inline]] bool Key(std::string_view& key) {
    if (Peek() != '"' || !String(key, key_) || Peek() != ':') return false;
    ++at_;
    return true;
  }

  [[gnu::always_inline]] bool Literal(std::string_view word) {
    size_t begin = tokens_[at_];
    if (TokenEnd() != begin + word.size() || std::string_view(s_ + begin, word.size()) != word) return false;
    ++at_;
    return true;
  }

  // A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number() {
    size_t p = tokens_[at_], end = TokenEnd();
    auto digits = [&] {
      size_t from = p;
      while (p < end && IsDigit(s_[p])) ++p;
      return p > from;
    };
    if (p < end && s_[p] == '-') ++p;
    if (p < end && s_[p] == '0') {
      ++p;
    } else if (!digits()) {
      return false;
    }
    if (p < end && s_[p] == '.' && (++p, !digits())) return false;
    if (p < end && (s_[p] == 'e' || s_[p] == 'E')) {
      ++p;
      if (p < end && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (!digits()) return false;
    }
    ++at_;
    return p == end;
  }

  // Checks the scalar value here and passes it.
  [[gnu::always_inline]] bool Scalar() {
    switch (Peek()) {
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      case 0:
      case '{':
      case '[':
        return false;
      default:
        return Number();
    }
  }

  // Checks the value here, however deep, and passes it, without recursion.
  [[gnu::always_inline]] bool Skip() {
    char first = Peek();
    return first == '{' || first == '[' ? SkipContainer() : Scalar();
  }

  // Skip for an object or an array; a scalar is passed without a call.
  // Most of a body is passed here, so the position and the backslash search
  // stay in locals: through the members, every token would store them and
  // read them back.
  [[gnu::noinline]] bool SkipContainer() {
    const char* const s = s_;
    const uint32_t* const tokens = tokens_;
    size_t at = at_, slash = slash_;
    char closers[kMaxDepth];  // what closes each open container
    int depth = 0;
    char close = 0;  // what closes the innermost one
    bool ok = false;
    for (;;) {
      // A value begins here.
      char c = s[tokens[at]];
      if (c == '"') {
        if (!PassString(s, tokens, at, slash)) break;
      } else if (c == '{' || c == '[') {
        ++at;
        char end = c == '{' ? '}' : ']';
        if (s[tokens[at]] != end) {
          if (depth == kMaxDepth) break;
          closers[depth++] = close = end;
          if (end == '}' && !PassKey(s, tokens, at, slash)) break;
          continue;
        }
        ++at;
      } else {
        at_ = at;
        if (!Scalar()) break;
        at = at_;
      }
      // A value ended: a comma leads to the next, or brackets close.
      for (;;) {
        if (depth == 0) break;
        c = s[tokens[at++]];
        if (c == ',') {
          if (close == '}' && !PassKey(s, tokens, at, slash)) depth = -1;
          break;
        }
        if (c != close) {
          depth = -1;
          break;
        }
        --depth;
        close = depth > 0 ? closers[depth - 1] : 0;
      }
      if (depth <= 0) {
        ok = depth == 0;
        break;
      }
    }
    at_ = at;
    slash_ = slash;
    return ok;
  }

  // String for the skip: the string token at `at` checked and passed, with
  // s and tokens as s_ and tokens_, slash as slash_ is.
  [[gnu::always_inline]] bool PassString(const char* s, const uint32_t* tokens, size_t& at, size_t& slash) const {
    const size_t begin = size_t{tokens[at]} + 1;
    const size_t close = ClosingQuote(s, tokens, at);
    if (close < begin) return false;
    ++at;
    if (slash >= close) return true;
    if (slash < begin) {
      const void* found = std::memchr(s + begin, '\\', size_ - begin);
      slash = found ? static_cast<const char*>(found) - s : size_;
      if (slash >= close) return true;
    }
    return EscapesAreSound(std::string_view(s + begin, close - begin));
  }

  // Key for the skip, which needs no key's text.
  [[gnu::always_inline]] bool PassKey(const char* s, const uint32_t* tokens, size_t& at, size_t& slash) const {
    if (s[tokens[at]] != '"' || !PassString(s, tokens, at, slash) || s[tokens[at]] != ':') return false;
    ++at;
    return true;
  }

  // Calls member(row) with the value of every member that selects a row of
  // schema, and checks the others. The token here is '{'.
  template <typename OnMember>
  bool Object(const Schema& schema, OnMember member) {
    ++at_;
    if (Peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      std::string_view key;
      if (!Key(key)) return false;
      const Member* row = MemberOf(schema, key);
      if (!(row ? member(*row) : Skip())) return false;
      char c = Peek();
      ++at_;
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  // An object of a record's, into the draft, or null, which leaves it as it is.
  bool Nested(const Schema& schema) {
    if (Peek() == 'n') return Literal("null");
    return Peek() == '{' && Record(schema);
  }

  // The members of an object of a record's, into the draft. The token here is '{'.
  bool Record(const Schema& schema) {
    IssueDraft& draft = buffers_.draft;
    return Object(schema, [&](const Member& m) {
      switch (m.kind) {
        case Member::Kind::kText:
          return Text(draft.Text(m.text), draft.Buffer(m.text));
        case Member::Kind::kObject:
          return Nested(*m.object);
        default:
          return false;
      }
    });
  }

  // A string, or null, which leaves out as it is. out views the string's
  // bytes in the body where it holds no escape, else buffer, into which it
  // is unescaped once: MakeIssue copies the text into its record.
  bool Text(std::string_view& out, std::string& buffer) {
    if (Peek() == 'n') return Literal("null");
    return Peek() == '"' && String(out, buffer);
  }

  // The same into a string of its own.
  bool Text(std::string& out) {
    if (Peek() == 'n') return Literal("null");
    std::string_view text;
    if (Peek() != '"' || !String(text, key_)) return false;
    out = text;
    return true;
  }

  bool Bool(bool& out) {
    switch (Peek()) {
      case 'n':
        return Literal("null");
      case 't':
        out = true;
        return Literal("true");
      case 'f':
        out = false;
        return Literal("false");
      default:
        return false;
    }
  }

  // One element of the issues array that is an object, into the draft.
  bool Issue(const Schema& schema) {
    buffers_.draft.issue = {};
    return Peek() == '{' && Record(schema);
  }

  const char* s_;
  size_t size_;
  const uint32_t* tokens_;
  size_t count_;
  size_t at_ = 0;     // the token here
  size_t slash_ = 0;  // the first backslash at or after where it was last looked for
  WalkBuffers& buffers_;
  std::string key_;  // an unescaped key, or text
};

}  // namespace

// What a decoding holds from its start to its end, kept for the next: the
// walk's buffers, and the window of a stream.
struct DecodeBuffers {
  WalkBuffers walk;
  std::string window;
};

namespace {

// One set of buffers, lent to one decoding at a time; a decoding that finds
// it lent makes its own. The index is needed only while a window is read,
// and all reading runs on the decode thread, so one index serves every
// decoding, taken in turn. Never destroyed, as a decode thread may still
// use it when the process exits.
struct BufferPool {
  std::mutex mutex;
  std::unique_ptr<DecodeBuffers> kept;  // guarded by mutex
  std::mutex indexMutex;
  TokenIndex index;  // guarded by indexMutex
};
BufferPool& Pool() {
  static BufferPool& pool = Immortal<BufferPool>();
  return pool;
}

std::unique_ptr<DecodeBuffers> TakeBuffers() {
  BufferPool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  return pool.kept ? std::move(pool.kept) : std::make_unique<DecodeBuffers>();
}

void GiveBack(std::unique_ptr<DecodeBuffers> buffers) {
  // Records that a decoding left unread are freed by its own thread.
  buffers->walk.issues.clear();
  buffers->window.clear();
  BufferPool& pool = Pool();
  std::lock_guard lock(pool.mutex);
  if (!pool.kept) pool.kept = std::move(buffers);
}

// simdjson reads up to SIMDJSON_PADDING bytes past the end of its input.
static_assert(kBodyPadding >= simdjson::SIMDJSON_PADDING, "bodies must leave simdjson its padding");
void Pad(std::string& text) { text.reserve(text.size() + kBodyPadding); }

}  // namespace

// Reads the units of a body, whole or in windows.
class UnitReader {
 public:
  explicit UnitReader(SearchShape shape) : shape_(shape) {}

  enum class Outcome {
    kWhole,    // the value has ended, and every token was read
    kShort,    // the tokens ran out in a unit; restart tells where it begins
    kRefused,  // the slower path decides
  };

  // Reads the units of text[0, end). text has padding room after end, and
  // end is its size, or a place outside any string where text[end] is none
  // of { } [ ] , : (SearchStream::Read). The index's sentinels point there
  // and read as tokens of no length, which every reading of a value
  // refuses.
  Outcome Read(DecodeBuffers& buffers, const std::string& text, size_t end, size_t& restart) {
    restart = end;
    BufferPool& pool = Pool();
    std::lock_guard lock(pool.indexMutex);
    TokenIndex& index = pool.index;
    std::string_view window(text.data(), end);
    if (auto error = index.Index(window)) {
      if (error == simdjson::EMPTY) return Ended();  // blanks only
      // A string left open at the end of a whole body: nothing was read.
      restart = 0;
      return error == simdjson::UNCLOSED_STRING && end == text.size() ? Outcome::kShort : Outcome::kRefused;
    }
    Walker walker(window, index.Tokens(), index.Count(), buffers.walk);
    size_t count = walker.Count();
    while (walker.At() < count) {
      size_t unit = walker.At();
      Place before = place_;
      if (walker.Unit(place_, shape_, search_)) continue;
      place_ = before;
      // Refused before the tokens ran out: no more data would change that.
      if (walker.At() < count) return Outcome::kRefused;
      restart = walker.Offset(unit);
      return Outcome::kShort;
    }
    return Ended();
  }

  Search TakeSearch() { return std::move(search_); }

 private:
  // Every token read: the value has ended, or goes on past the window.
  Outcome Ended() const { return place_.where == Place::kEnd ? Outcome::kWhole : Outcome::kShort; }

  SearchShape shape_;
  Place place_;
  Search search_;
};

SearchStream::SearchStream(SearchShape shape) : shape_(shape) { Reset(); }

SearchStream::~SearchStream() {
  if (buffers_) GiveBack(std::move(buffers_));
}

void SearchStream::Reset() {
  if (buffers_) GiveBack(std::move(buffers_));
  buffers_ = TakeBuffers();
  reader_ = std::make_unique<UnitReader>(shape_);
  tokens_.Reset();
  least_ = 0;
  whole_ = refused_ = false;
}

std::string& SearchStream::Buffer() { return buffers_->window; }

size_t SearchStream::Held() const { return buffers_->window.capacity(); }

namespace {


}  // namespace

bool SearchStream::Take() { return Read(false); }

bool SearchStream::Read(bool all) {
  if (refused_) return false;
  std::string& window = buffers_->window;
  if (whole_) {
    // Only blanks may follow the value.
    if (!AllJsonBlank(window)) return refused_ = true, false;
    window.clear();
    return true;
  }
  // A window that grew past what is indexed at once: the body is decoded
  // whole, by the exact decoder (limits.h).
  if (window.size() > kLimits.fastPath) return refused_ = true, false;
  tokens_.Read(window);
  size_t end = tokens_.End();
  // A comma or colon right after the last bracket is read with it, so that
  // the byte at end is none of the six that the walk reads as a token
  // without looking at its length.
  while (end < window.size() && (window[end] == ',' || window[end] == ':')) ++end;
  if (end == 0) return true;
  // Where the last bracket may close the value, it is read at once.
  bool mayEnd = window[end - 1] == '}' && AllJsonBlank(std::string_view(window).substr(end));
  if (!all && !mayEnd && window.size() < least_) return true;
  Pad(window);
  size_t restart = 0;
  switch (reader_->Read(*buffers_, window, end, restart)) {
    case UnitReader::Outcome::kWhole:
      if (!AllJsonBlank(std::string_view(window).substr(end))) return refused_ = true, false;
      whole_ = true;
      window.clear();
      tokens_.Reset();
      return true;
    case UnitReader::Outcome::kShort:
      window.erase(0, restart);
      tokens_.Drop(restart);
      // A unit that is still arriving is read again once there is twice as
      // much, so that a large one is not read over and over.
      least_ = restart < end ? 2 * window.size() : 0;
      return true;
    default:
      return refused_ = true, false;
  }
}

SearchStream::End SearchStream::Finish() {
  if (!Read(true)) return End::kRefused;
  return whole_ ? End::kWhole : End::kCut;
}

Search SearchStream::TakeSearch() { return reader_->TakeSearch(); }

std::optional<Search> DecodeFast(std::string& body, SearchShape shape) {
  // A larger body goes to the exact decoder, which keeps no index (limits.h).
  if (body.size() > kLimits.fastPath) return std::nullopt;
  Pad(body);
  std::unique_ptr<DecodeBuffers> buffers = TakeBuffers();
  UnitReader reader(shape);
  size_t restart = 0;
  bool whole = reader.Read(*buffers, body, body.size(), restart) == UnitReader::Outcome::kWhole;
  GiveBack(std::move(buffers));
  if (!whole) return std::nullopt;
  return reader.TakeSearch();
}

Result<Search> DecodeSearch(std::string& body, const std::optional<std::string>& bodyError, size_t& consumed,
                            SearchShape shape) {
  consumed = body.size();
  if (!bodyError) {
    if (auto search = DecodeFast(body, shape)) return std::move(*search);
  }
  // Refused, or cut short. The body's own bytes are scanned, so that an
  // error names the character as it came and the rest is what was sent.
  ScanResult end = ScanFirstValue(body);
  if (!end) {
    consumed = BlocksCovering(end.error().Offset, body.size());
    // A value cut short by a failed transfer fails with the transfer's reason.
    if (bodyError && end.error().Offset == body.size()) return Fail(*bodyError);
    return Fail(end.error().Text);
  }
  consumed = BlocksCovering(*end, body.size());
  return DecodeExact(std::string_view(body).substr(0, *end), shape);
}

long WholeNumber(std::string_view text) {
  long value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0 ? value : -1;
}


void ReleaseDecodeBuffers() {
  std::unique_ptr<DecodeBuffers> freed;
  BufferPool& pool = Pool();
  {
    std::lock_guard lock(pool.indexMutex);
    pool.index.Release();
  }
  std::lock_guard lock(pool.mutex);
  freed.swap(pool.kept);
}

std::string JiraErrorText(std::string body) {
  simdjson::dom::parser parser;
  element root;
  Pad(body);
  if (parser.parse(body.data(), body.size(), false).get(root) || root.type() != element_type::OBJECT) return {};
  std::string text;
  auto add = [&](element value) {
    if (value.type() != element_type::STRING) return;
    if (!text.empty()) text += "; ";
    text += std::string_view(value);
  };
  simdjson::dom::array messages;
  if (!root["errorMessages"].get(messages)) {
    for (element m : messages) add(m);
  }
  simdjson::dom::object errors;
  if (!root["errors"].get(errors)) {
    for (auto [key, value] : errors) add(value);
  }
  return text;
}

}  // namespace zorv
