// Feeds arbitrary bodies to the decoding of search answers, as a complete
// body and as one that stopped short. Beyond the sanitizers' checks, every
// text that the decoding hands out must be valid UTF-8, the unread rest must
// lie within the body, and where the fast path decodes, the exact decoder
// must agree with it.
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/require.h"
#include "internal/json_decode.h"
#include "internal/json_exact.h"

namespace {

using zorv::fuzz::Require;

bool ValidUtf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

bool SameRecords(const zorv::Search& a, const zorv::Search& b) {
  if (a.Issues.size() != b.Issues.size() || a.NextPageToken != b.NextPageToken || a.IsLast != b.IsLast ||
      a.Total != b.Total || a.HasIssues != b.HasIssues) {
    return false;
  }
  for (size_t i = 0; i < a.Issues.size(); ++i) {
    const auto& x = a.Issues[i];
    const auto& y = b.Issues[i];
    if (!x || !y) {
      if (x || y) return false;
      continue;
    }
    auto xs = Texts(*x), ys = Texts(*y);
    for (size_t t = 0; t < zorv::kIssueTexts; ++t) {
      if (*xs[t] != *ys[t]) return false;
    }
  }
  return true;
}

// The stream, fed the input in pieces of chunk bytes, must accept what the
// fast path accepts, with the same records. Where ask is set, it is asked
// after each piece whether what came so far ends the value: a wrong yes
// would leave it to refuse the rest, and disagree.
void CompareStream(const std::string& input, zorv::SearchShape shape, const std::optional<zorv::Search>& fast,
                   size_t chunk, bool ask) {
  zorv::SearchStream stream(shape);
  bool refused = false;
  for (size_t at = 0; at < input.size() && !refused; at += chunk) {
    refused = !stream.Take();
    stream.Buffer().append(input, at, chunk);
    if (ask) refused = refused || stream.Finish() == zorv::SearchStream::End::kRefused;
  }
  bool whole = !refused && stream.Take() && stream.Finish() == zorv::SearchStream::End::kWhole;
  Require(whole == fast.has_value(), "the stream and the fast path disagree on success");
  if (whole) Require(SameRecords(stream.TakeSearch(), *fast), "the stream and the fast path give other records");
}

// Where the fast path decodes, the exact decoder must give the same records.
// Where simdjson's DOM parser accepts the body, the whole decoding and the
// exact decoder must agree on records or on the error.
void CompareWithExact(const std::string& input, zorv::SearchShape shape) {
  std::string body = input;
  std::optional<zorv::Search> fast = zorv::DecodeFast(body, shape);
  CompareStream(input, shape, fast, 1 + input.size() / 5, true);
  CompareStream(input, shape, fast, 1 + input.size() / 64, false);
  if (fast) {
    auto exact = zorv::DecodeExact(input, shape);
    Require(exact.has_value(), "the fast path decodes what the exact decoder refuses");
    Require(SameRecords(*fast, *exact), "the fast and the exact decoding give other records");
  }
  std::string padded = input;
  padded.reserve(padded.size() + simdjson::SIMDJSON_PADDING);
  // One parser for every input, as the decode thread keeps one.
  static simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(padded.data(), padded.size(), false).get(root) != simdjson::SUCCESS) return;
  body = input;
  size_t consumed = 0;
  auto whole = zorv::DecodeSearch(body, std::nullopt, consumed, shape);
  auto exact = zorv::DecodeExact(input, shape);
  Require(whole.has_value() == exact.has_value(), "the decoding and the exact decoder disagree on success");
  if (whole) {
    Require(SameRecords(*whole, *exact), "the decoding and the exact decoder give other records");
  } else {
    Require(whole.error().Text == exact.error().Text, "the decoding and the exact decoder give other errors");
  }
}

void DecodeOnce(const std::string& input, const std::optional<std::string>& bodyError) {
  std::string body = input;
  size_t consumed = 0;
  auto search = zorv::DecodeSearch(body, bodyError, consumed);
  // The unread rest is cut from the body as it came.
  Require(consumed <= body.size(), "the unread rest begins past the body");
  Require(body == input, "the decoding changed the body");
  if (!search) {
    Require(ValidUtf8(search.error().Text), "an error text is not UTF-8");
    return;
  }
  for (const auto& issue : search->Issues) {
    if (!issue) continue;
    for (const std::string_view* text : Texts(*issue)) Require(ValidUtf8(*text), "a decoded field is not UTF-8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  DecodeOnce(input, std::nullopt);
  DecodeOnce(input, std::string("unexpected EOF"));
  // Each shape reads members of its own: a page its token and isLast, the
  // v2 search its total. The decoders must agree on each.
  CompareWithExact(input, zorv::SearchShape::kPage);
  CompareWithExact(input, zorv::SearchShape::kSearch);
  Require(ValidUtf8(zorv::JiraErrorText(input)), "Jira's error text is not UTF-8");
  return 0;
}
