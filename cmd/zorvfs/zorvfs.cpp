#include "cmd/zorvfs/zorvfs.h"

#include <malloc.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/util.h"

namespace zorv {
namespace {

constexpr std::string_view kDescription = "/description";

// The first two components of name joined by "/", or nothing when name has
// fewer than two.
std::string_view IssueDirOfName(std::string_view name) {
  size_t first = name.find('/');
  if (first == std::string_view::npos) return {};
  size_t second = name.find('/', first + 1);
  return name.substr(0, second);
}

size_t IssueDirSize(const Issue& issue) { return kSprintDir.size() + 1 + issue.Key.size(); }

// Frees the records, after the lock is released, on a thread that ends
// right after. A serving thread that freed them would keep up to seven
// blocks of every size in its own cache (glibc's tcache), and those would
// hold pages of the decode arena resident for as long as the mount runs; a
// thread that ends returns its cache to the arena, where malloc_trim can give
// the pages back.
void FreeOnAThreadOfItsOwn(std::vector<IssueRef>& records) {
  if (records.empty()) return;
  try {
    std::thread([&records] { records.clear(); }).join();
  } catch (const std::system_error&) {
    records.clear();  // no thread to be had: freed here, as before
  }
}

}  // namespace

std::string_view OpenFile::Read(size_t count, uint64_t offset) const {
  if (offset >= bytes_->size()) return {};
  return bytes_->substr(offset, count);
}

zorvfs::zorvfs(Searcher search, std::FILE* diagnostics, std::string sprintQuery)
    : search_(std::move(search)), diagnostics_(diagnostics), sprintQuery_(std::move(sprintQuery)) {}

IssueRef zorvfs::Find(std::string_view path) const {
  std::shared_lock lock(mutex_);
  auto it = issuePerDirs_.find(path);
  return it == issuePerDirs_.end() ? nullptr : it->second;
}

IssueRef zorvfs::DescriptionOwner(std::string_view name) const {
  std::string_view path = IssueDirOfName(name);
  if (path.empty() || name.size() != path.size() + kDescription.size() || name.substr(path.size()) != kDescription) {
    return nullptr;
  }
  return Find(path);
}

int zorvfs::GetAttr(std::string_view name, Attr& attr) const {
  if (name.empty() || name == kSprintDir || Find(name)) {
    attr = {kDirMode, 0};
    return 0;
  }
  if (IssueRef issue = DescriptionOwner(name)) {
    attr = {kFileMode, issue->Fields.Description.size()};
    return 0;
  }
  return -ENOENT;
}

int zorvfs::OpenDir(std::string_view name, std::vector<DirEntry>& entries, const AbortCheck& abort) {
  entries.clear();
  if (name.empty()) {
    entries.push_back({kDirType, std::string(kSprintDir)});
    return 0;
  }
  if (name == kSprintDir) return ListSprint(entries, abort);
  if (Find(name)) {
    entries.push_back({kFileType, "description"});
    return 0;
  }
  return -ENOENT;
}

int zorvfs::Open(std::string_view name, int /*flags*/, std::unique_ptr<OpenFile>& file) const {
  IssueRef issue = DescriptionOwner(name);
  if (!issue) return -ENOENT;
  // Shares the record: the description lives as long as the open file.
  file = std::make_unique<OpenFile>(std::shared_ptr<const std::string_view>(issue, &issue->Fields.Description));
  return 0;
}

void zorvfs::Store(const std::vector<IssueRef>& issues) {
  // The paths are composed before the lock is taken, one after another in
  // one buffer: only a path not stored before gets a string of its own, as
  // its key, so a listing of known issues leaves no small blocks behind.
  size_t size = 0;
  for (const IssueRef& issue : issues) size += IssueDirSize(*issue);
  std::string paths;
  paths.reserve(size);
  for (const IssueRef& issue : issues) paths.append(kSprintDir).append("/").append(issue->Key);
  std::vector<IssueRef> replaced;
  replaced.reserve(issues.size());
  std::vector<IssueRef> changed;
  {
    std::unique_lock lock(mutex_);
    size_t at = 0;
    for (const IssueRef& issue : issues) {
      std::string_view path(paths.data() + at, IssueDirSize(*issue));
      at += path.size();
      if (auto it = issuePerDirs_.find(path); it != issuePerDirs_.end()) {
        if (changed_ && it->second->Fields.Description != issue->Fields.Description) changed.push_back(issue);
        replaced.push_back(std::exchange(it->second, issue));
      } else {
        issuePerDirs_.emplace(std::string(path), issue);  // sized to fit
      }
    }
  }
  for (const IssueRef& issue : changed) {
    changed_(std::string(kSprintDir).append("/").append(issue->Key).append(kDescription));
  }
  FreeOnAThreadOfItsOwn(replaced);
  // The replaced records leave whole pages free in the allocator; hand them
  // back, so that the resident size follows the records that are kept.
  malloc_trim(0);
}

int zorvfs::ListSprint(std::vector<DirEntry>& entries, const AbortCheck& abort) {
  // The search runs without the lock: other requests go on meanwhile.
  auto found = search_(sprintQuery_, abort);
  if (!found) {
    Report(found.error().Text);
    return -ENOENT;
  }
  std::vector<IssueRef> listed;
  listed.reserve(found->size());
  for (IssueRef& issue : *found) {
    if (!issue) continue;  // a null element of "issues" has no key to list
    if (!IsEntryName(issue->Key)) {
      // The kernel rejects a whole listing over one bad name, so leave it out.
      Report("skipping issue " + Quote(Cut(issue->Key, kQuotedTextLimit)) + ": its key cannot be a file name");
      continue;
    }
    entries.push_back({kDirType, std::string(issue->Key)});
    listed.push_back(std::move(issue));
  }
  // Stored before answering: the kernel may look up every name right away.
  Store(listed);
  return 0;
}

void zorvfs::Report(std::string_view line) {
  // Errors quote the server and the environment: one line, whatever they hold.
  WriteLine(diagnostics_, EscapeControls(line));
}

bool IsEntryName(std::string_view key) {
  constexpr size_t kNameMax = 255;
  return !key.empty() && key != "." && key != ".." && key.size() <= kNameMax &&
         key.find('/') == std::string_view::npos && key.find('\0') == std::string_view::npos;
}

}  // namespace zorv
