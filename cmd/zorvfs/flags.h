// The command line: no options are defined, yet leading "-" arguments are
// read the way the usual flag parser reads them, so that -h and mistakes get
// the familiar answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jiraclient.h"

namespace zorv {

// A command line that stops the program exits with this status, after the
// error's text on standard error.
inline constexpr int kUsageExitStatus = 2;

// The arguments left after the options (the first is the mount point), or
// the message that stops the program. args excludes the program name;
// progname is it as invoked.
Result<std::vector<std::string>> ParseFlags(std::string_view progname, const std::vector<std::string>& args);

}  // namespace zorv
