#include "cmd/zorvfs/flags.h"

#include <filesystem>

namespace zorv {
namespace {

// The first line is the one the usual flag parser prints; the rest says
// what a newcomer needs to start.
std::string UsageLine(std::string_view progname) {
  return "Usage of " + std::string(progname) +
         ":\n"
         "  zorvfs MOUNTPOINT\n"
         "mounts the issues of the open sprint of a Jira project at MOUNTPOINT, read-only.\n"
         "It reads JIRA_ROOT (the server's base URL, ending with \"/\"), JIRA_USER and\n"
         "JIRA_PASSWORD or JIRA_TOKEN, JIRA_PROJECT (the project key; DO when unset),\n"
         "HTTPS_PROXY, HTTP_PROXY, NO_PROXY, SSL_CERT_FILE and SSL_CERT_DIR.\n"
         "  --version  print the version and exit\n"
         "See man zorvfs.\n";
}

std::unexpected<Error> Stop(std::string message) { return Fail(std::move(message)); }

}  // namespace

std::string VersionLine() {
  // Where both a package and `cmake --install` put one, the path says which
  // one runs.
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::string line = std::string("zorvfs ") + ZORV_VERSION;
  return error ? line : line + " (" + self.string() + ")";
}

Result<CommandLine> ParseFlags(std::string_view progname, const std::vector<std::string>& args) {
  size_t next = 0;
  while (next < args.size()) {
    std::string_view arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-", "" and plain words end the options
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++next;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Stop("bad flag syntax: " + std::string(arg) + "\n" + UsageLine(progname));
    }
    ++next;
    // "=" cannot be the first character of a name, so search from the second.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) name = name.substr(0, eq);
    if (name == "h" || name == "help") return Stop(UsageLine(progname));
    if (name == "version") return CommandLine{{}, true};
    return Stop("flag provided but not defined: -" + std::string(name) + "\n" + UsageLine(progname));
  }
  return CommandLine{std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(next), args.end())};
}

}  // namespace zorv
