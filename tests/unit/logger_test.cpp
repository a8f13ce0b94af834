#include "cmd/zorvfs/logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zorv {
namespace {

TEST(FatalLine, PrefixesLocalTimeAndEndsWithOneNewline) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::time_t when = 1798761600 + 3 * 3600 + 4 * 60 + 5;  // 2027-01-01 03:04:05 UTC
  EXPECT_EQ(FatalLine("Usage:\n  zorvfs MOUNTPOINT", when), "2027/01/01 03:04:05 Usage:\n  zorvfs MOUNTPOINT\n");
  EXPECT_EQ(FatalLine("Mount fail: x\n", when), "2027/01/01 03:04:05 Mount fail: x\n");
}

}  // namespace
}  // namespace zorv
