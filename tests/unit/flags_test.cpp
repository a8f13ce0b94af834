/*
 * Tests the command line parser by its whole outcome: what it returns on success, or the exact
 * text of its error. The table runs argument lists through ParseFlags and compares the positional
 * arguments and version, or the failure, which for help is the usage text itself. A second test
 * looks for the names a reader of the help needs.
 */
#include "cmd/zorvfs/flags.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(ParseFlags, CommandLineTable) {
  // The table runs the program as ./zorvfs, while this help is asked for as zorvfs. Its first
  // line, "Usage of zorvfs:" with the newline, is 17 bytes; cutting them and putting the other
  // name in front gives the text expected below.
  const std::string usage = "Usage of ./zorvfs:\n" + ParseFlags("zorvfs", {"-h"}).error().Text.substr(17);
  struct Case {
    std::vector<std::string> args;
    std::string failure;  // empty: parsing goes on
    std::vector<std::string> positional;
    bool version = false;
  } cases[] = {
      {{}, "", {}},
      {{"mnt"}, "", {"mnt"}},
      {{"mnt", "-x", "--help"}, "", {"mnt", "-x", "--help"}},
      {{"-h"}, usage, {}},
      {{"-help"}, usage, {}},
      {{"--help"}, usage, {}},
      {{"--help=yes", "mnt"}, usage, {}},
      {{"-h=1"}, usage, {}},
      {{"-x", "mnt"}, "flag provided but not defined: -x\n" + usage, {}},
      {{"--verbose=3"}, "flag provided but not defined: -verbose\n" + usage, {}},
      {{"-a=b=c"}, "flag provided but not defined: -a\n" + usage, {}},
      {{"---x"}, "bad flag syntax: ---x\n" + usage, {}},
      {{"-=x"}, "bad flag syntax: -=x\n" + usage, {}},
      {{"--=x"}, "bad flag syntax: --=x\n" + usage, {}},
      {{"--", "-h"}, "", {"-h"}},
      {{"--", "--", "mnt"}, "", {"--", "mnt"}},
      {{"-", "mnt"}, "", {"-", "mnt"}},
      {{"", "-h"}, "", {"", "-h"}},
      {{"--version"}, "", {}, true},
      {{"-version", "mnt"}, "", {}, true},
      {{"--version=1"}, "", {}, true},
      {{"mnt", "--version"}, "", {"mnt", "--version"}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseFlags("./zorvfs", c.args);
    std::string joined;
    // Brackets keep an empty argument visible in a failure: {"", "-h"} prints as [][-h].
    for (auto& a : c.args) joined += "[" + a + "]";
    if (c.failure.empty()) {
      ASSERT_TRUE(parsed) << joined;
      EXPECT_EQ(parsed->positional, c.positional) << joined;
      EXPECT_EQ(parsed->version, c.version) << joined;
    } else {
      ASSERT_FALSE(parsed) << joined;
      EXPECT_EQ(parsed.error().Text, c.failure) << joined;
    }
  }
}

// Help begins with the usual parser's line, then says how to start.
TEST(ParseFlags, HelpSaysHowToStart) {
  std::string help = ParseFlags("./zorvfs", {"--help"}).error().Text;
  EXPECT_TRUE(help.starts_with("Usage of ./zorvfs:\n  zorvfs MOUNTPOINT\n")) << help;
  for (const char* named : {"JIRA_ROOT", "JIRA_USER", "JIRA_PASSWORD", "JIRA_TOKEN", "JIRA_PROJECT", "HTTPS_PROXY",
                            "--version", "man zorvfs"}) {
    EXPECT_NE(help.find(named), std::string::npos) << named;
  }
}

}  // namespace
}  // namespace zorv
