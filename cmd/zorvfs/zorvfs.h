// The issue file system: the tree of the sprint's issues, answered from
// issuePerDirs. It knows nothing of libfuse; fuse_bridge.cpp adapts it.
//
// Paths are relative to the mount point: the root is "", components are
// joined by "/". Every operation answers 0 or a negative errno.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorv.h"

namespace zorv {

inline constexpr uint32_t kDirMode = 0040755;
inline constexpr uint32_t kFileMode = 0100644;
inline constexpr uint32_t kDirType = 0040000;
inline constexpr uint32_t kFileType = 0100000;

inline constexpr std::string_view kSprintDir = "current_sprint";

// What an attribute query answers; every field not here is zero.
struct Attr {
  uint32_t Mode = 0;
  uint64_t Size = 0;
};

struct DirEntry {
  uint32_t Mode;  // type bits only
  std::string Name;
};

// An opened file of an issue: the bytes as they were at open. Records
// never change once decoded, so holding the record itself is as good as a
// copy, and later listings that replace it do not touch what is open.
class OpenFile {
 public:
  explicit OpenFile(std::shared_ptr<const std::string_view> bytes) : bytes_(std::move(bytes)) {}
  // The bytes a read of count bytes at offset gets; none at or past the end.
  std::string_view Read(size_t count, uint64_t offset) const;
  Attr GetAttr() const { return {kFileMode, bytes_->size()}; }

 private:
  const std::shared_ptr<const std::string_view> bytes_;
};

// Searches the issues of a JQL query; the file system calls it for listings
// and holds the answer's charge until its records are stored.
using Searcher = std::function<Result<Listed>(std::string_view jql, const AbortCheck&)>;

class zorvfs {
 public:
  // diagnostics receives the error lines of failed listings; sprintQuery is
  // the JQL of every listing of the sprint directory; recordsLimit bounds
  // what the records the tree holds may take (RecordsSize).
  explicit zorvfs(Searcher search, std::FILE* diagnostics = stderr, std::string sprintQuery = std::string(kSprintQuery),
                  size_t recordsLimit = TreeRecordsLimit());

  int GetAttr(std::string_view name, Attr& attr) const;
  int OpenDir(std::string_view name, std::vector<DirEntry>& entries, const AbortCheck& abort = {});
  int Open(std::string_view name, int flags, std::unique_ptr<OpenFile>& file) const;

  // Records issues under "current_sprint/" + Key, replacing what was there.
  void Store(const std::vector<IssueRef>& issues);

  // What the tree's records take, as counted against recordsLimit: each
  // record, its path and its entry.
  size_t RecordsSize() const;

  // Called after a listing stored it with the path of every file whose
  // bytes the listing changed. Set once, before the first listing.
  void OnFileChange(std::function<void(std::string_view path)> notice) { changed_ = std::move(notice); }

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  // A folder of the root: its issues are those of its query. A new folder
  // is a row of folders_.
  struct Folder {
    std::string_view name;
    std::string query;
  };
  const Folder* FolderOf(std::string_view name) const;
  int List(const Folder& folder, std::vector<DirEntry>& entries, const AbortCheck& abort);
  void Store(const Folder& folder, const std::vector<IssueRef>& issues);
  IssueRef Find(std::string_view path) const;
  // The text a file's path shows, sharing its record; null for none.
  std::shared_ptr<const std::string_view> FileText(std::string_view name) const;
  void Report(std::string_view line);

  Searcher search_;
  std::function<void(std::string_view path)> changed_;
  std::FILE* diagnostics_;
  const std::vector<Folder> folders_;
  // A record of the tree, and the listing that last showed it.
  struct Entry {
    IssueRef issue;
    uint64_t listed = 0;
  };
  static size_t EntrySize(std::string_view path, const Issue& issue);
  // Lets go of the entries that the listing numbered listed did not show,
  // those listed longest ago first, until the records fit recordsLimit_;
  // answers how many.
  size_t MakeRoom(uint64_t listed, std::vector<IssueRef>& removed);

  const size_t recordsLimit_;
  // Lookups share it, stores take it alone; held for the map access only.
  mutable std::shared_mutex mutex_;
  // Guarded by mutex_.
  std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> issuePerDirs_;
  size_t recordsSize_ = 0;  // the EntrySize of every entry
  uint64_t listings_ = 0;   // stores so far
};

// Whether an issue key can be a directory entry name.
bool IsEntryName(std::string_view key);

}  // namespace zorv
