#include "jiraclient.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(BasicAuthorization, EncodesUserColonPassword) {
  struct Case {
    std::string user, password, header;
  } cases[] = {
      {"", "", "Basic Og=="},
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},  // RFC 7617
      // Lengths that leave no, two and one bytes of padding, checked against
      // Python's base64 module.
      {"fo", "", "Basic Zm86"},
      {"foo", "", "Basic Zm9vOg=="},
      {"foob", "", "Basic Zm9vYjo="},
      {"foo", "bar", "Basic Zm9vOmJhcg=="},
      {"fooba", "r", "Basic Zm9vYmE6cg=="},
      {"ab", "c", "Basic YWI6Yw=="},
      {"ab", "cd", "Basic YWI6Y2Q="},
      {"\xff\xfe", "\xfd", "Basic //46/Q=="},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BasicAuthorization(c.user, c.password), c.header) << c.user << ":" << c.password;
}

}  // namespace
}  // namespace zorv
