// The start-up warning about a JIRA_ROOT that cannot work as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorv {

// One line (without newline) saying what is wrong with root and what the
// listing of folder will do because of it, or nothing when root looks usable:
// unset, without an http or https scheme, or without its trailing "/".
// A password in root is masked.
std::optional<std::string> RootWarning(std::string_view root, std::string_view folder);

}  // namespace zorv
