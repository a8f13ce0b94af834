// Decoding of search answers into Search records.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "internal/json_schema.h"
#include "internal/limits.h"
#include "internal/token_index.h"
#include "internal/token_source.h"
#include "issue.h"

namespace zorv {

// The decoders make records of the first kLimits.issues elements of
// "issues" alone, and check the rest without keeping them, so that an
// answer of millions of tiny issues holds a thousand records, not millions.

// text as a whole decimal number that fits a long; -1 for anything else.
long WholeNumber(std::string_view text);

// Decodes the first JSON value of body into a Search; what follows it is
// ignored. body may be given padding room and repaired in place.
// bodyError tells that the body stopped short, and why.
// consumed is set to how much of body a block-reading decoder would have
// taken in, which is where the unread rest begins.

Result<Search> DecodeSearch(std::string& body, const std::optional<std::string>& bodyError, size_t& consumed,
                            SearchShape shape = SearchShape::kSearch);

// The fast path of DecodeSearch alone: the records where it accepts body as
// it is (one whole object, nothing after it, nothing that only the exact
// decoder reads, no value of the wrong kind), else nothing.
std::optional<Search> DecodeFast(std::string& body, SearchShape shape);

struct DecodeBuffers;
class UnitReader;

// Decodes a search answer while it arrives, one unit at a time: a member of
// the top-level object, or an element of its issues array. Only the bytes
// of the unit that is still arriving are held. It accepts what DecodeFast
// accepts, with the same records, and refuses the rest, whose body is then
// decoded whole by DecodeSearch. It alone decides whether the value has
// ended. One caller at a time.
class SearchStream {
 public:
  explicit SearchStream(SearchShape shape);
  ~SearchStream();
  SearchStream(const SearchStream&) = delete;
  SearchStream& operator=(const SearchStream&) = delete;

  // Forgets what was taken: a new body begins.
  void Reset();
  // Where the body's next bytes are appended.
  std::string& Buffer();
  // The bytes it holds, for the memory charged to answers.
  size_t Held() const;

  // Reads the whole units that the buffer holds and drops their bytes;
  // after the value, blanks alone. False once it refuses the body.
  bool Take();
  // Whether the value has ended: a Take read its last unit.
  bool Whole() const { return whole_; }

  // Whole: the value has ended, nothing but blanks after it. Cut: it goes
  // on past what has come. Refused: for DecodeSearch to decode whole.
  enum class End { kWhole, kCut, kRefused };
  // Reads all that the buffer holds, and says where the body stands.
  End Finish();

  // The records, once Finish answered kWhole.
  Search TakeSearch();

 private:
  bool Read(bool all);

  SearchShape shape_;
  std::unique_ptr<DecodeBuffers> buffers_;
  std::unique_ptr<UnitReader> reader_;
  TokenSource tokens_;  // where the buffer may be cut
  size_t least_ = 0;    // what the buffer must hold before the next reading
  bool whole_ = false;  // the value has ended
  bool refused_ = false;
};

// Frees the buffers the decoding keeps for the next.
void ReleaseDecodeBuffers();


// Jira's error object {"errorMessages":[...],"errors":{...}} as one text:
// the messages, then the values of errors, joined by "; ". Empty when body
// holds no such thing.
std::string JiraErrorText(std::string body);

}  // namespace zorv
