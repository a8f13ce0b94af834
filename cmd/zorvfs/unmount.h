// Taking the mount down: lazily, so that open files do not keep it, and
// with the helper's own words where it fails.
#pragma once

#include <string>

#include "jiraclient.h"

namespace zorv {

// Unmounts mountpoint lazily: root with umount2, a user through
// fusermount3 (found on PATH, with the helper's environment). Fails with the
// system's or the helper's reason.
Result<void> UnmountLazily(const std::string& mountpoint);

// The line for a mount that could not be taken down: what is left once
// zorvfs has ended, and how to clear it.
std::string LeftMountLine(const std::string& mountpoint, const std::string& reason);

}  // namespace zorv
