#include <gtest/gtest.h>

#include "internal/curl_raii.h"

int main(int argc, char** argv) {
  zorv::CurlGlobal curl;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
