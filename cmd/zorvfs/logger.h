// Fatal start-up messages: local date and time, the message, one newline.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace zorv {

// "YYYY/MM/DD HH:MM:SS " + message, with a newline added only when missing.
std::string FatalLine(std::string_view message, std::time_t when);

// Writes FatalLine for now to standard error and exits with status 1.
[[noreturn]] void Fatal(std::string_view message);
// The same, without running exit handlers or joining threads: for a
// failure after serving, when the threads of the client still run.
[[noreturn]] void FatalQuickExit(std::string_view message);

}  // namespace zorv
