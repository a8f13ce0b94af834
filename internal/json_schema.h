// What a search answer holds, as data: for the v2 search and Cloud's page,
// an issue and the objects inside it, each member's JSON name, the kind of
// value it holds and where that goes. Both decoders walk these tables, so a
// new member or field is a row here (and, for a record, a text in issue.h).
//
// The type names are those that the messages of a value of the wrong kind
// name ("json: cannot unmarshal array into field Fields.project of type
// Project"): a member's field is its object's type and its JSON name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "issue.h"

namespace zorv {

struct Schema;

struct Member {
  enum class Kind {
    kIssues,     // the array of issues; its elements are objects of `object`
    kPageToken,  // a string: Search::NextPageToken
    kIsLast,     // true or false: Search::IsLast
    kTotal,      // read where it is a whole number: Search::Total
    kText,       // a string: the record's text `text`
    kObject,     // an object of `object`
  };
  std::string_view name;
  Kind kind;
  IssueText text = IssueText::kKey;
  const Schema* object = nullptr;
};

// One bit for names of each size; sizes from 63 on share the last.
constexpr uint64_t SizeBit(size_t size) { return uint64_t{1} << (size < 63 ? size : 63); }

struct Schema {
  constexpr Schema(std::string_view type_, std::span<const Member> members_) : type(type_), members(members_) {
    for (const Member& m : members) sizes |= SizeBit(m.name.size());
  }
  std::string_view type;
  std::span<const Member> members;
  uint64_t sizes = 0;  // SizeBit of every member's name: most keys are of none of them
};

namespace schema {

inline constexpr Member kIssueTypeMembers[] = {{"name", Member::Kind::kText, IssueText::kIssueType}};
inline constexpr Schema kIssueType{"IssueType", kIssueTypeMembers};

inline constexpr Member kProjectMembers[] = {
    {"id", Member::Kind::kText, IssueText::kProjectID},
    {"key", Member::Kind::kText, IssueText::kProjectKey},
};
inline constexpr Schema kProject{"Project", kProjectMembers};

inline constexpr Member kFieldsMembers[] = {
    {"issuetype", Member::Kind::kObject, IssueText::kKey, &kIssueType},
    {"project", Member::Kind::kObject, IssueText::kKey, &kProject},
    {"summary", Member::Kind::kText, IssueText::kSummary},
    {"description", Member::Kind::kText, IssueText::kDescription},
};
inline constexpr Schema kFields{"Fields", kFieldsMembers};

inline constexpr Member kIssueMembers[] = {
    {"key", Member::Kind::kText, IssueText::kKey},
    {"fields", Member::Kind::kObject, IssueText::kKey, &kFields},
};
inline constexpr Schema kIssue{"Issue", kIssueMembers};

// The v2 search of Server and Data Center.
inline constexpr Member kSearchMembers[] = {
    {"issues", Member::Kind::kIssues, IssueText::kKey, &kIssue},
    {"total", Member::Kind::kTotal},
};
inline constexpr Schema kSearch{"Search", kSearchMembers};

// A page of Cloud's enhanced search.
inline constexpr Member kPageMembers[] = {
    {"issues", Member::Kind::kIssues, IssueText::kKey, &kIssue},
    {"nextPageToken", Member::Kind::kPageToken},
    {"isLast", Member::Kind::kIsLast},
};
inline constexpr Schema kPage{"Search", kPageMembers};

}  // namespace schema

// Which answer a body is: the v2 search or a page of Cloud's enhanced search.
enum class SearchShape { kSearch, kPage };

inline const Schema& SchemaOf(SearchShape shape) {
  return shape == SearchShape::kPage ? schema::kPage : schema::kSearch;
}

// "Fields.summary": the field a message names for a member.
inline std::string FieldName(const Schema& schema, const Member& member) {
  return std::string(schema.type) + "." + std::string(member.name);
}

}  // namespace zorv
