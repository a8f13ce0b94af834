// What both decoders of search answers share: how a member key selects a
// member of the schema, the issue being decoded, and the text of a value of the wrong kind.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "error.h"
#include "internal/json_schema.h"
#include "issue.h"
#include "util.h"

namespace zorv {

// The member a key selects: an equal name wins, else the first equal
// without regard to ASCII case; null for none.
inline const Member* MemberOf(const Schema& schema, std::string_view key) {
  if (!(schema.sizes & SizeBit(key.size()))) return nullptr;
  const Member* folded = nullptr;
  for (const Member& m : schema.members) {
    // Names of one size mostly differ in their first letter, even folded:
    // most keys go past without a comparison.
    if (m.name.size() != key.size() || (m.name[0] | 0x20) != (key[0] | 0x20)) continue;
    if (m.name == key) return &m;
    if (!folded && EqualFold(m.name, key)) folded = &m;
  }
  return folded;
}

// One issue while it is decoded. A field views the body where its text
// stands there as it is, else its own buffer here, which holds the text
// unescaped; MakeIssue copies them all into the record once the issue's
// object has ended.
struct IssueDraft {
  Issue issue;
  std::array<std::string, kIssueTexts> buffers;  // by IssueText
  std::string_view& Text(IssueText text) { return TextOf(issue, text); }
  std::string& Buffer(IssueText text) { return buffers[static_cast<size_t>(text)]; }
};

// kind is "object", "array", "string", "bool", "null" or "number".
inline Result<void> KindError(std::string_view kind, std::string_view field, std::string_view type) {
  return Fail("json: cannot unmarshal " + std::string(kind) + " into field " + std::string(field) + " of type " +
              std::string(type));
}

inline Result<void> RootKindError(std::string_view kind) {
  return Fail("json: cannot unmarshal " + std::string(kind) + " into value of type Search");
}

}  // namespace zorv
