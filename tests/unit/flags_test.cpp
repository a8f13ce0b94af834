#include "cmd/zorvfs/flags.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(ParseFlags, CommandLineTable) {
  const std::string usage = "Usage of ./zorvfs:\n";
  struct Case {
    std::vector<std::string> args;
    std::string failure;  // empty: parsing goes on
    std::vector<std::string> positional;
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
  };
  for (const Case& c : cases) {
    auto parsed = ParseFlags("./zorvfs", c.args);
    std::string joined;
    for (auto& a : c.args) joined += "[" + a + "]";
    if (c.failure.empty()) {
      ASSERT_TRUE(parsed) << joined;
      EXPECT_EQ(*parsed, c.positional) << joined;
    } else {
      ASSERT_FALSE(parsed) << joined;
      EXPECT_EQ(parsed.error().Text, c.failure) << joined;
    }
  }
}

}  // namespace
}  // namespace zorv
