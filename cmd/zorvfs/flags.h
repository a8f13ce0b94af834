// The command line: no options are defined but --version, yet leading "-"
// arguments are read the way the usual flag parser reads them, so that -h
// and mistakes get the familiar answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jiraclient.h"

namespace zorv {

// A command line that stops the program exits with this status, after the
// error's text on standard error.
inline constexpr int kUsageExitStatus = 2;

struct CommandLine {
  // The arguments left after the options; the first is the mount point.
  std::vector<std::string> positional;
  // -version or --version: print VersionLine() and exit 0.
  bool version = false;
};

// The command line, or the message that stops the program. args excludes
// the program name; progname is it as invoked.
Result<CommandLine> ParseFlags(std::string_view progname, const std::vector<std::string>& args);

// "zorvfs 0.1.0".
std::string VersionLine();

}  // namespace zorv
