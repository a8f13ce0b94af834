/*
 * Formats a fatal message as one dated line, masks its secrets, writes it to standard error and
 * ends the process with status 1.
 */
#include "cmd/zorvfs/logger.h"

#include <cstdio>
#include <cstdlib>

#include "jiraclient.h"
#include "util.h"

namespace zorv {

std::string FatalLine(std::string_view message, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(message);
  // The prefix is there even for an empty message, so back() has a character to look at.
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

namespace {

void WriteFatalLine(std::string_view message) {
  // A start-up failure may quote the environment (JIRA_PROJECT, say).
  std::string line = FatalLine(MaskSecrets(std::string(message)), std::time(nullptr));
  line.pop_back();  // WriteLine ends it
  WriteLine(stderr, line);
}

}  // namespace

void Fatal(std::string_view message) {
  WriteFatalLine(message);
  std::exit(1);
}

void FatalQuickExit(std::string_view message) {
  WriteFatalLine(message);
  // std::_Exit does not flush stdio buffers, so pending output would be lost without this.
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace zorv
