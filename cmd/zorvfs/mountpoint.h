// Mount point names: made absolute and cleaned before mounting, and found
// again in the mount table to notice an unmount.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorv {

// Lexically cleaned path: no "//", "." or "x/..", no trailing "/".
std::string CleanPath(std::string_view path);

// path made absolute against cwd when relative, then cleaned.
std::string AbsolutePath(std::string_view path, std::string_view cwd);

struct MountEntry {
  long id = 0;  // the mount's id in /proc/self/mountinfo
};

// The newest mount at mountpoint whose type starts with "fuse", read from a
// mountinfo text.
std::optional<MountEntry> FindFuseMount(std::string_view mountinfo, std::string_view mountpoint);

// Whether the mountinfo text still lists the mount with this id.
bool HasMount(std::string_view mountinfo, long id);

}  // namespace zorv
