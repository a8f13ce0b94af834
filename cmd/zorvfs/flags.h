// The command line: no options are defined, yet leading "-" arguments are
// read the way the usual flag parser reads them, so that -h and mistakes get
// the familiar answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

struct ParsedFlags {
  // Set when parsing must stop the program: what goes to standard error,
  // and the exit status.
  std::optional<std::string> failure;
  int exitStatus = 0;
  // Arguments left after the options; the first is the mount point.
  std::vector<std::string> positional;
};

// args excludes the program name; progname is it as invoked.
ParsedFlags ParseFlags(std::string_view progname, const std::vector<std::string>& args);

}  // namespace zorv
