// Search answers are decoded with simdjson's DOM parser, which validates the
// whole document in one fast pass. Only when it refuses the body does the
// slower scanner run: to report the syntax error as a streaming decoder
// would, or to find where the first value ends (the rest is ignored) and
// hand it to the exact decoder, which accepts what simdjson cannot hold.
#include "internal/json_decode.h"

#include <simdjson.h>

#include <initializer_list>

#include "internal/json_exact.h"
#include "internal/json_fields.h"
#include "internal/json_scan.h"

namespace zorv {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// simdjson's document takes up to twelve times the body it parses (an array
// of a million small numbers is the worst); bodies larger than this go to the
// exact decoder, which needs no document, so that decoding stays within
// about 300 MB whatever the shape.
constexpr size_t kFastPathLimit = size_t{24} << 20;

// How much a decoder that reads in growing blocks (512 bytes first, then
// each block twice the buffer plus 512) has taken in to see offset.
size_t BlocksCovering(size_t offset, size_t size) {
  size_t taken = 512;
  while (taken <= offset && taken < size) taken = 2 * taken + 512;
  return std::min(taken, size);
}

std::string_view KindName(element_type type) {
  switch (type) {
    case element_type::OBJECT:
      return "object";
    case element_type::ARRAY:
      return "array";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "bool";
    case element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

Result<void> TypeError(element value, std::string_view field, std::string_view type) {
  return KindError(KindName(value.type()), field, type);
}

// null and absent members leave their field as it is.
Result<void> DecodeText(element value, std::string& out, std::string_view field) {
  if (value.type() == element_type::NULL_VALUE) return {};
  if (value.type() != element_type::STRING) return TypeError(value, field, "string");
  out = std::string_view(value);
  return {};
}

// Calls member(index, value) for every member that selects a field.
template <typename Member>
Result<void> DecodeObject(element value, std::string_view field, std::string_view type,
                          std::initializer_list<std::string_view> fields, Member member) {
  if (value.type() == element_type::NULL_VALUE) return {};
  if (value.type() != element_type::OBJECT) return TypeError(value, field, type);
  for (auto [key, child] : simdjson::dom::object(value)) {
    int index = MatchField(key, fields);
    if (index < 0) continue;
    if (auto r = member(index, child); !r) return r;
  }
  return {};
}

Result<void> DecodeFields(element value, IssueFields& f) {
  return DecodeObject(
      value, "Issue.fields", "Fields", {"issuetype", "project", "summary", "description"},
      [&](int index, element child) -> Result<void> {
        switch (index) {
          case 0:
            return DecodeObject(child, "Fields.issuetype", "IssueType", {"name"}, [&](int, element name) {
              return DecodeText(name, f.IssueType.Name, "IssueType.name");
            });
          case 1:
            return DecodeObject(child, "Fields.project", "Project", {"id", "key"}, [&](int which, element v) {
              return which == 0 ? DecodeText(v, f.Project.ID, "Project.id")
                                : DecodeText(v, f.Project.Key, "Project.key");
            });
          case 2:
            return DecodeText(child, f.Summary, "Fields.summary");
          default:
            return DecodeText(child, f.Description, "Fields.description");
        }
      });
}

Result<void> DecodeBool(element value, bool& out, std::string_view field) {
  if (value.type() == element_type::NULL_VALUE) return {};
  if (value.type() != element_type::BOOL) return TypeError(value, field, "bool");
  out = bool(value);
  return {};
}

Result<void> DecodeIssues(element value, std::vector<IssueRef>& issues) {
  if (value.type() == element_type::NULL_VALUE) return {};
  if (value.type() != element_type::ARRAY) return TypeError(value, "Search.issues", "array");
  issues.clear();
  simdjson::dom::array array(value);
  issues.reserve(array.size());
  for (element item : array) {
    if (item.type() == element_type::NULL_VALUE) {
      issues.emplace_back();
      continue;
    }
    if (item.type() != element_type::OBJECT) return TypeError(item, "Search.issues", "Issue");
    auto issue = std::make_shared<Issue>();
    auto r = DecodeObject(item, "Search.issues", "Issue", {"key", "fields"}, [&](int index, element child) {
      return index == 0 ? DecodeText(child, issue->Key, "Issue.key") : DecodeFields(child, issue->Fields);
    });
    if (!r) return r;
    issues.push_back(std::move(issue));
  }
  return {};
}

Result<Search> DecodeRoot(element root, SearchShape shape) {
  Search search;
  if (root.type() != element_type::NULL_VALUE && root.type() != element_type::OBJECT) {
    return std::unexpected(RootKindError(KindName(root.type())).error());
  }
  auto member = [&](int index, element value) -> Result<void> {
    switch (index) {
      case 0:
        return DecodeIssues(value, search.Issues);
      case 1:
        return DecodeText(value, search.NextPageToken, "Search.nextPageToken");
      default:
        return DecodeBool(value, search.IsLast, "Search.isLast");
    }
  };
  auto r = shape == SearchShape::kPage
               ? DecodeObject(root, "Search", "Search", {"issues", "nextPageToken", "isLast"}, member)
               : DecodeObject(root, "Search", "Search", {"issues"}, member);
  if (!r) return std::unexpected(r.error());
  return search;
}

// The parser of this thread, kept from one decoding to the next so that its
// buffers are faulted in once (see body_pool.h); the decode thread gives
// them back when it has been idle.
simdjson::dom::parser& Parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// simdjson reads up to SIMDJSON_PADDING bytes past the end of its input.
static_assert(kBodyPadding >= simdjson::SIMDJSON_PADDING, "bodies must leave simdjson its padding");
void Pad(std::string& text) { text.reserve(text.size() + kBodyPadding); }

}  // namespace

Result<Search> DecodeSearch(std::string& body, const std::optional<std::string>& bodyError, size_t& consumed,
                            SearchShape shape) {
  consumed = body.size();
  if (!bodyError && body.size() <= kFastPathLimit) {
    element root;
    Pad(body);
    if (Parser().parse(body.data(), body.size(), false).get(root) == simdjson::SUCCESS) {
      auto search = DecodeRoot(root, shape);
      // A value of the wrong kind: the blocks read to find the value's end
      // are taken, what lies beyond them is the unread rest.
      if (!search) consumed = BlocksCovering(ScanFirstValue(body).value_or(body.size()), body.size());
      return search;
    }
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

void ReleaseDecodeBuffers() { Parser() = simdjson::dom::parser(); }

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
