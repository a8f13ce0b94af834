// Issue records and the decoded search answer: values that every layer
// passes on, and nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorv {

struct IssueTypeFields {
  std::string_view Name;
};

struct ProjectFields {
  std::string_view ID;
  std::string_view Key;
};

struct IssueFields {
  IssueTypeFields IssueType;
  ProjectFields Project;
  std::string_view Summary;
  std::string_view Description;
};

// One issue as the search returns it. Records are never changed once decoded
// and are shared between threads by reference. A record made by MakeIssue
// holds its texts in its own block, which its fields view: an issue costs
// one allocation, and its texts live exactly as long as the record.
struct Issue {
  std::string_view Key;
  IssueFields Fields;
};

using IssueRef = std::shared_ptr<const Issue>;

// A record with copies of the texts that draft's fields view; those may go
// away once it returns.
IssueRef MakeIssue(const Issue& draft);
// About what a record made by MakeIssue takes in memory: its block, with the
// shared count and the allocator's header.
size_t RecordSize(const Issue& issue);

// The texts of a record, each once, in the order its block holds them:
// MakeIssue and the decoders go through them, and a new text is a new
// member here and in the decoders' schema (internal/json_schema.h).
enum class IssueText { kKey, kIssueType, kProjectID, kProjectKey, kSummary, kDescription };
inline constexpr size_t kIssueTexts = 6;
// For an Issue or a const Issue: pointers to its texts, const where it is.
template <typename Record>
requires std::is_same_v<std::remove_const_t<Record>, Issue>
    std::array<decltype(&std::declval<Record&>().Key), kIssueTexts> Texts(Record& i) {
  return {&i.Key,
          &i.Fields.IssueType.Name,
          &i.Fields.Project.ID,
          &i.Fields.Project.Key,
          &i.Fields.Summary,
          &i.Fields.Description};
}
// One text of a record, by its name.
template <typename Record>
auto& TextOf(Record& i, IssueText text) {
  return *Texts(i)[static_cast<size_t>(text)];
}

// A listing's issues, each key once: at the place where it first came, with
// the record that came last (a later record of a key replaces the earlier),
// as a directory lists each name once. A null record is kept in its place.
class KeyedIssues {
 public:
  void Add(IssueRef issue);
  // How many keys it holds.
  size_t Keys() const { return keys_; }
  std::vector<IssueRef> Take();

 private:
  // The slot of key: the one that holds it, else the free one it would take.
  uint32_t& Slot(std::string_view key);
  void Grow();

  std::vector<IssueRef> issues_;
  // An open table over the keys, never more than half full: 1 + the index in
  // issues_ of the record with the key, 0 for a free slot. No allocation a key.
  std::vector<uint32_t> slots_;
  size_t keys_ = 0;
};

// The decoded search answer. A null element of "issues" is an empty reference.
// NextPageToken and IsLast are read from pages of the enhanced search only.
struct Search {
  std::vector<IssueRef> Issues;
  std::string NextPageToken;  // empty on the last page
  bool IsLast = false;
  // "total" of the v2 search: how many issues the server holds for the
  // query, where it is a whole number; -1 where absent or anything else.
  long Total = -1;
  // The answer held an array of issues, an empty one too: what tells an
  // answer of no issues from one of another kind.
  bool HasIssues = false;
};

}  // namespace zorv
