// What both decoders of search answers share: how a member key selects a
// field, the issue being decoded, and the text of a value of the wrong kind.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "error.h"
#include "internal/util.h"
#include "issue.h"

namespace zorv {

// The field a member key selects: an equal key wins, else the first field
// equal without regard to ASCII case; -1 for none.
inline int MatchField(std::string_view key, std::initializer_list<std::string_view> fields) {
  int i = 0, folded = -1;
  for (std::string_view f : fields) {
    if (f.size() == key.size()) {
      if (f == key) return i;
      if (folded < 0 && EqualFold(f, key)) folded = i;
    }
    ++i;
  }
  return folded;
}

// One issue while it is decoded. A field views the body where its text
// stands there as it is, else its own buffer here, which holds the text
// unescaped; MakeIssue copies them all into the record once the issue's
// object has ended.
struct IssueDraft {
  Issue issue;
  struct {
    std::string Key, IssueType, ProjectID, ProjectKey, Summary, Description;
  } buffers;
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
