// Feeds arbitrary bodies to the decoding of search answers, as a complete
// body and as one that stopped short. Beyond the sanitizers' checks, every
// text that the decoding hands out must be valid UTF-8, and the unread rest
// must lie within the body.
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "internal/json_decode.h"

namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

bool ValidUtf8(const std::string& text) { return simdjson::validate_utf8(text.data(), text.size()); }

void DecodeOnce(const std::string& input, const std::optional<std::string>& bodyError) {
  std::string body = input;
  size_t consumed = 0;
  auto search = zorv::DecodeSearch(body, bodyError, consumed);
  // The body is repaired in place, and the unread rest is cut from it.
  Require(consumed <= body.size(), "the unread rest begins past the body");
  Require(body.size() >= input.size(), "the repaired body lost bytes");
  if (!search) {
    Require(ValidUtf8(search.error().text), "an error text is not UTF-8");
    return;
  }
  for (const auto& issue : search->Issues) {
    if (!issue) continue;
    const auto& f = issue->Fields;
    for (const std::string* text : {&issue->Key, &f.IssueType.Name, &f.Project.ID, &f.Project.Key, &f.Summary,
                                    &f.Description}) {
      Require(ValidUtf8(*text), "a decoded field is not UTF-8");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  DecodeOnce(input, std::nullopt);
  DecodeOnce(input, std::string("unexpected EOF"));
  Require(ValidUtf8(zorv::JiraErrorText(input)), "Jira's error text is not UTF-8");
  return 0;
}
