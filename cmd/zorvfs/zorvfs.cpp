#include "cmd/zorvfs/zorvfs.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "allocator.h"
#include "util.h"

namespace zorv {
namespace {

// The files of an issue's directory, each the text of one field of its
// record: a new file is a row here.
struct IssueFile {
  std::string_view name;
  IssueText text;
};
constexpr IssueFile kIssueFiles[] = {{"description", IssueText::kDescription}};

// The first two components of name joined by "/", or nothing when name has
// fewer than two.
std::string_view IssueDirOfName(std::string_view name) {
  size_t first = name.find('/');
  if (first == std::string_view::npos) return {};
  size_t second = name.find('/', first + 1);
  return name.substr(0, second);
}

size_t IssueDirSize(std::string_view folder, const Issue& issue) { return folder.size() + 1 + issue.Key.size(); }

}  // namespace

std::string_view OpenFile::Read(size_t count, uint64_t offset) const {
  if (offset >= bytes_->size()) return {};
  return bytes_->substr(offset, count);
}

zorvfs::zorvfs(Searcher search, std::FILE* diagnostics, std::string sprintQuery, size_t recordsLimit)
    : search_(std::move(search)),
      diagnostics_(diagnostics),
      folders_{{kSprintDir, std::move(sprintQuery)}},
      recordsLimit_(recordsLimit) {}

const zorvfs::Folder* zorvfs::FolderOf(std::string_view name) const {
  for (const Folder& folder : folders_) {
    if (folder.name == name) return &folder;
  }
  return nullptr;
}

IssueRef zorvfs::Find(std::string_view path) const {
  std::shared_lock lock(mutex_);
  auto it = issuePerDirs_.find(path);
  return it == issuePerDirs_.end() ? nullptr : it->second.issue;
}

std::shared_ptr<const std::string_view> zorvfs::FileText(std::string_view name) const {
  std::string_view dir = IssueDirOfName(name);
  if (dir.empty() || name.size() <= dir.size() + 1) return nullptr;
  std::string_view file = name.substr(dir.size() + 1);
  for (const IssueFile& row : kIssueFiles) {
    if (row.name != file) continue;
    IssueRef issue = Find(dir);
    // Shares the record: the text lives as long as whoever holds it.
    return issue ? std::shared_ptr<const std::string_view>(issue, &TextOf(*issue, row.text)) : nullptr;
  }
  return nullptr;
}

int zorvfs::GetAttr(std::string_view name, Attr& attr) const {
  if (name.empty() || FolderOf(name) || Find(name)) {
    attr = {kDirMode, 0};
    return 0;
  }
  if (auto text = FileText(name)) {
    attr = {kFileMode, text->size()};
    return 0;
  }
  return -ENOENT;
}

int zorvfs::OpenDir(std::string_view name, std::vector<DirEntry>& entries, const AbortCheck& abort) {
  entries.clear();
  if (name.empty()) {
    for (const Folder& folder : folders_) entries.push_back({kDirType, std::string(folder.name)});
    return 0;
  }
  if (const Folder* folder = FolderOf(name)) return List(*folder, entries, abort);
  if (Find(name)) {
    for (const IssueFile& row : kIssueFiles) entries.push_back({kFileType, std::string(row.name)});
    return 0;
  }
  return -ENOENT;
}

int zorvfs::Open(std::string_view name, int /*flags*/, std::unique_ptr<OpenFile>& file) const {
  auto text = FileText(name);
  if (!text) return -ENOENT;
  file = std::make_unique<OpenFile>(std::move(text));
  return 0;
}

void zorvfs::Store(const std::vector<IssueRef>& issues) { Store(folders_.front(), issues); }

size_t zorvfs::EntrySize(std::string_view path, const Issue& issue) {
  // The map's node (its key, the entry, the next pointer and the hash), the
  // path's own bytes, and the record.
  constexpr size_t kNode = sizeof(std::pair<const std::string, Entry>) + 2 * sizeof(void*);
  return kNode + path.size() + 1 + RecordSize(issue);
}

size_t zorvfs::RecordsSize() const {
  std::shared_lock lock(mutex_);
  return recordsSize_;
}

size_t zorvfs::MakeRoom(uint64_t listed, std::vector<IssueRef>& removed) {
  std::vector<std::pair<uint64_t, decltype(issuePerDirs_)::iterator>> others;
  for (auto it = issuePerDirs_.begin(); it != issuePerDirs_.end(); ++it) {
    if (it->second.listed != listed) others.emplace_back(it->second.listed, it);
  }
  std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t let = 0;
  for (auto& [when, it] : others) {
    if (recordsSize_ <= recordsLimit_) break;
    recordsSize_ -= EntrySize(it->first, *it->second.issue);
    removed.push_back(std::move(it->second.issue));
    issuePerDirs_.erase(it);
    ++let;
  }
  return let;
}

void zorvfs::Store(const Folder& folder, const std::vector<IssueRef>& issues) {
  // The paths are composed before the lock is taken, one after another in
  // one buffer: only a path not stored before gets a string of its own, as
  // its key, so a listing of known issues leaves no small blocks behind.
  size_t size = 0;
  for (const IssueRef& issue : issues) size += IssueDirSize(folder.name, *issue);
  std::string paths;
  paths.reserve(size);
  for (const IssueRef& issue : issues) paths.append(folder.name).append("/").append(issue->Key);
  std::vector<IssueRef> removed;
  removed.reserve(issues.size());
  std::vector<std::string> changed;
  size_t letGo = 0;
  {
    std::unique_lock lock(mutex_);
    uint64_t listed = ++listings_;
    size_t at = 0;
    for (const IssueRef& issue : issues) {
      std::string_view path(paths.data() + at, IssueDirSize(folder.name, *issue));
      at += path.size();
      recordsSize_ += EntrySize(path, *issue);
      if (auto it = issuePerDirs_.find(path); it != issuePerDirs_.end()) {
        for (const IssueFile& row : kIssueFiles) {
          if (changed_ && TextOf(*it->second.issue, row.text) != TextOf(*issue, row.text)) {
            changed.push_back(std::string(path).append("/").append(row.name));
          }
        }
        recordsSize_ -= EntrySize(path, *it->second.issue);
        removed.push_back(std::exchange(it->second.issue, issue));
        it->second.listed = listed;
      } else {
        issuePerDirs_.emplace(std::string(path), Entry{issue, listed});  // sized to fit
      }
    }
    // Memory stays bounded however many issues a long-lived mount sees.
    if (recordsSize_ > recordsLimit_) letGo = MakeRoom(listed, removed);
  }
  for (const std::string& path : changed) changed_(path);
  if (letGo > 0) {
    Report("letting go of " + std::to_string(letGo) + (letGo == 1 ? " issue" : " issues") +
           " that this listing did not show, those listed longest ago first: the records zorvfs keeps may take at "
           "most " +
           SizeText(recordsLimit_));
  }
  // After the lock is released. What the listing passed through leaves pages
  // free in the allocator: handed back, the resident size follows what is
  // kept. The records it replaced are freed after that, and their pages
  // stay for the next listing's records, which would fault them in again.
  GiveBackFreePages();
  FreeOnAThreadOfItsOwn(removed);
}

int zorvfs::List(const Folder& folder, std::vector<DirEntry>& entries, const AbortCheck& abort) {
  // The search runs without the lock: other requests go on meanwhile.
  auto found = search_(folder.query, abort);
  if (!found) {
    Report(found.error().Text);
    return -ENOENT;
  }
  // A directory lists each name once, whatever the searcher answered.
  KeyedIssues keyed;
  for (IssueRef& issue : found->Issues) keyed.Add(std::move(issue));
  std::vector<IssueRef> listed;
  listed.reserve(found->Issues.size());
  for (IssueRef& issue : keyed.Take()) {
    if (!issue) continue;  // a null element of "issues" has no key to list
    if (!IsEntryName(issue->Key)) {
      // The kernel rejects a whole listing over one bad name, so leave it out.
      Report("skipping issue " + Quote(CutMasked(issue->Key, kQuotedTextLimit)) + ": its key cannot be a file name");
      continue;
    }
    entries.push_back({kDirType, std::string(issue->Key)});
    listed.push_back(std::move(issue));
  }
  // Stored before answering: the kernel may look up every name right away.
  Store(folder, listed);
  return 0;
}

void zorvfs::Report(std::string_view line) {
  // Errors quote the server and the environment: one line, whatever they
  // hold, and no secret.
  WriteLine(diagnostics_, EscapeControls(MaskSecrets(std::string(line))));
}

bool IsEntryName(std::string_view key) {
  constexpr size_t kNameMax = 255;
  return !key.empty() && key != "." && key != ".." && key.size() <= kNameMax &&
         key.find('/') == std::string_view::npos && key.find('\0') == std::string_view::npos;
}

}  // namespace zorv
