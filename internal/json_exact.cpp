#include "internal/json_exact.h"

#include <initializer_list>

#include "internal/json_blank.h"
#include "internal/json_fields.h"
#include "internal/json_unescape.h"

namespace zorv {
namespace {

// Walks a value whose syntax is known to be valid, so it checks kinds only.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::string_view Kind() {
    Space();
    switch (s_[pos_]) {
      case '{':
        return "object";
      case '[':
        return "array";
      case '"':
        return "string";
      case 't':
      case 'f':
        return "bool";
      case 'n':
        return "null";
      default:
        return "number";
    }
  }

  // Skips the value here, however deep, without recursion.
  void Skip() {
    Space();
    size_t depth = 0;
    do {
      char c = s_[pos_];
      if (c == '"') {
        SkipString();
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++pos_;
      if (depth == 0 && c != '{' && c != '[' && c != '}' && c != ']' && c != ',' && c != ':') {
        // A scalar: runs to the next delimiter.
        while (pos_ < s_.size() && !IsDelimiter(s_[pos_])) ++pos_;
      }
    } while (depth > 0);
  }

  // The text of the scalar here (a number, true, false or null).
  std::string_view ReadScalar() {
    Space();
    size_t start = pos_;
    while (pos_ < s_.size() && !IsDelimiter(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  bool ReadBool() {
    Space();
    bool value = s_[pos_] == 't';
    pos_ += value ? 4 : 5;
    return value;
  }

  std::string ReadString() {
    Space();
    size_t begin = pos_ + 1;
    SkipString();
    std::string out;
    Unescape(s_.substr(begin, pos_ - 1 - begin), &out, true);
    return out;
  }

  // Calls member(key) for each member of the object here; member consumes
  // the value.
  template <typename Member>
  Result<void> Members(Member member) {
    Space();
    ++pos_;  // '{'
    for (;;) {
      Space();
      if (s_[pos_] == '}') break;
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      std::string key = ReadString();
      Space();
      ++pos_;  // ':'
      if (auto r = member(key); !r) return r;
    }
    ++pos_;
    return {};
  }

  // Calls element() for each element of the array here.
  template <typename Element>
  Result<void> Elements(Element element) {
    Space();
    ++pos_;  // '['
    for (;;) {
      Space();
      if (s_[pos_] == ']') break;
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (auto r = element(); !r) return r;
    }
    ++pos_;
    return {};
  }

 private:
  static bool IsDelimiter(char c) {
    return c == ',' || c == '}' || c == ']' || IsJsonBlank(c);
  }
  void Space() {
    while (pos_ < s_.size() && IsJsonBlank(s_[pos_])) ++pos_;
  }
  void SkipString() {
    ++pos_;
    while (s_[pos_] != '"') pos_ += s_[pos_] == '\\' ? 2 : 1;
    ++pos_;
  }
  std::string_view s_;
  size_t pos_ = 0;
};

// A field of a draft, which views buffer. null leaves the field as it is;
// any other kind but a string fails.
Result<void> Text(Reader& r, std::string_view& out, std::string& buffer, std::string_view field) {
  std::string_view kind = r.Kind();
  if (kind == "null") return r.Skip(), Result<void>{};
  if (kind != "string") return KindError(kind, field, "string");
  buffer = r.ReadString();
  out = buffer;
  return {};
}

// The same into a string of its own.
Result<void> Text(Reader& r, std::string& out, std::string_view field) {
  std::string_view text;
  return Text(r, text, out, field);
}

Result<void> Bool(Reader& r, bool& out, std::string_view field) {
  std::string_view kind = r.Kind();
  if (kind == "null") return r.Skip(), Result<void>{};
  if (kind != "bool") return KindError(kind, field, "bool");
  out = r.ReadBool();
  return {};
}

// Calls member(row) for the members that select a row of schema; the rest
// are skipped. field is what a message names for the object itself.
template <typename OnMember>
Result<void> Object(Reader& r, std::string_view field, const Schema& schema, OnMember member) {
  std::string_view kind = r.Kind();
  if (kind == "null") return r.Skip(), Result<void>{};
  if (kind != "object") return KindError(kind, field, schema.type);
  return r.Members([&](const std::string& key) -> Result<void> {
    const Member* row = MemberOf(schema, key);
    if (!row) return r.Skip(), Result<void>{};
    return member(*row);
  });
}

// An object of a record's, into the draft.
Result<void> Record(Reader& r, std::string_view field, const Schema& schema, IssueDraft& draft) {
  return Object(r, field, schema, [&](const Member& m) -> Result<void> {
    switch (m.kind) {
      case Member::Kind::kText:
        return Text(r, draft.Text(m.text), draft.Buffer(m.text), FieldName(schema, m));
      case Member::Kind::kObject:
        return Record(r, FieldName(schema, m), *m.object, draft);
      default:
        return r.Skip(), Result<void>{};
    }
  });
}

// The issues array of a search's member.
Result<void> Issues(Reader& r, const Schema& search, const Member& member, std::vector<IssueRef>& issues) {
  const std::string field = FieldName(search, member);
  std::string_view kind = r.Kind();
  if (kind == "null") return r.Skip(), Result<void>{};
  if (kind != "array") return KindError(kind, field, "array");
  issues.clear();
  IssueDraft draft;
  return r.Elements([&]() -> Result<void> {
    std::string_view item = r.Kind();
    if (item == "null") {
      r.Skip();
      if (issues.size() < kLimits.issues) issues.emplace_back();
      return {};
    }
    if (item != "object") return KindError(item, field, member.object->type);
    draft.issue = {};
    auto ok = Record(r, field, *member.object, draft);
    if (!ok) return ok;
    if (issues.size() < kLimits.issues) issues.push_back(MakeIssue(draft.issue));
    return {};
  });
}

}  // namespace

Result<Search> DecodeExact(std::string_view value, SearchShape shape) {
  Reader r(value);
  Search search;
  const Schema& schema = SchemaOf(shape);
  std::string_view kind = r.Kind();
  if (kind != "null" && kind != "object") return std::unexpected(RootKindError(kind).error());
  auto ok = Object(r, schema.type, schema, [&](const Member& m) -> Result<void> {
    switch (m.kind) {
      case Member::Kind::kIssues:
        search.HasIssues = search.HasIssues || r.Kind() == "array";
        return Issues(r, schema, m, search.Issues);
      case Member::Kind::kPageToken:
        return Text(r, search.NextPageToken, FieldName(schema, m));
      case Member::Kind::kIsLast:
        return Bool(r, search.IsLast, FieldName(schema, m));
      case Member::Kind::kTotal:
        // The last member decides, as for every field: a whole number, or
        // -1 for anything else, as the fast path reads it.
        if (r.Kind() == "number") {
          search.Total = WholeNumber(r.ReadScalar());
        } else {
          search.Total = -1;
          r.Skip();
        }
        return {};
      default:
        return r.Skip(), Result<void>{};
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return search;
}

}  // namespace zorv
