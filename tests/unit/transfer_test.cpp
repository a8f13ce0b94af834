#include "internal/transfer.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

// Every share of the memory for answers comes out of one budget: a growth
// is refused when what all hold would pass it after the growth, and what a
// share gives back is there for the next.
TEST(BodyCharge, AllSharesTogetherStayWithinTheBudget) {
  BodyCharge first;
  ASSERT_TRUE(first.Cover(kLimits.bodies - 10));
  {
    BodyCharge second;
    EXPECT_FALSE(second.Cover(11)) << "past the budget after the growth";
    EXPECT_TRUE(second.Cover(10)) << "the budget's last bytes";
    EXPECT_FALSE(first.Cover(kLimits.bodies - 9)) << "a share that grows is held to the same budget";
    EXPECT_TRUE(first.Cover(100)) << "covering less than it holds asks nothing";
  }
  BodyCharge third;
  EXPECT_TRUE(third.Cover(10)) << "what a share held is given back when it goes";
  EXPECT_FALSE(third.Cover(11));
}

}  // namespace
}  // namespace zorv
