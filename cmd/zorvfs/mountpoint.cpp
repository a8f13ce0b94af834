/*
 * Works on text alone: one half cleans path names without looking at the disk, the other searches
 * mountinfo text handed in by the caller. FindFuseMount compares the unescaped mount point byte
 * for byte, so it needs the path in the form the kernel lists it. The id it returns is what
 * HasMount later looks for, which tells this mount from another at the same path.
 */
#include "cmd/zorvfs/mountpoint.h"

#include <charconv>
#include <vector>

namespace zorv {
namespace {

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// mountinfo writes blanks, tabs, newlines and backslashes as octal escapes.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](size_t k) { return i + k < field.size() && field[i + k] >= '0' && field[i + k] <= '7'; };
    if (field[i] == '\\' && octal(1) && octal(2) && octal(3)) {
      // Three octal digits make one byte: "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

// Keeps a stack of components that ".." pops: "/a/./b/../c/" pushes a and b, drops b, pushes c and
// gives "/a/c". A ".." with nothing to pop is dropped under "/" but kept in a relative path, so
// "../x" stays as it is.
std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string AbsolutePath(std::string_view path, std::string_view cwd) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  // With cwd "/home/u", "../m" becomes "/home/u/../m" and then "/home/m"; a cwd of "/" doubles the
  // slash, which cleaning removes.
  std::string joined(cwd);
  joined += '/';
  joined += path;
  return CleanPath(joined);
}

std::optional<MountEntry> FindFuseMount(std::string_view mountinfo, std::string_view mountpoint) {
  std::optional<MountEntry> found;
  ForEachLine(mountinfo, [&](std::string_view line) {
    auto fields = Fields(line);
    // id parent major:minor root mountpoint options [optional...] - type source super
    if (fields.size() < 7 || Unescape(fields[4]) != mountpoint) return;
    // The number of optional fields varies, even down to none, so the type can only be found as
    // the field after the lone "-".
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size() || !fields[dash + 1].starts_with("fuse")) return;
    MountEntry entry;
    std::string_view id = fields[0];
    std::from_chars(id.data(), id.data() + id.size(), entry.id);
    found = entry;  // later lines are newer mounts stacked on top
  });
  return found;
}

bool HasMount(std::string_view mountinfo, long id) {
  bool has = false;
  ForEachLine(mountinfo, [&](std::string_view line) {
    long lineId = -1;
    // Parsing stops at the first blank, so "36 35 98:0" yields 36; a line without a leading number
    // keeps -1.
    std::from_chars(line.data(), line.data() + line.size(), lineId);
    if (lineId == id) has = true;
  });
  return has;
}

}  // namespace zorv
