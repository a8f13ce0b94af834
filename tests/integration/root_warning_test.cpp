// The start-up warning's forecast beside what the listing then does: for
// each JIRA_ROOT, a client with that root runs the search.
#include "root_warning.h"

#include <gtest/gtest.h>

#include "tests/integration/test_client.h"

namespace zorv::testing {
namespace {

using namespace std::chrono_literals;

TEST(RootWarning, ForecastsWhatTheListingDoes) {
  const std::string fail = "will fail with ", request = "will request \"";
  // Port 1 on loopback is closed: a request that goes out fails at once.
  for (std::string root : {"", "127.0.0.1:1/", "host:1/", "ftp://127.0.0.1:1/", "://127.0.0.1:1/", "http://127.0.0.1:1",
                           "http://127.0.0.1:1/jira", "http://me:pa/ss@127.0.0.1:1/", "http://me:pa?ss@127.0.0.1:1/",
                           "http://me:pa#ss@127.0.0.1:1/", "http://me:pa/s@ss@127.0.0.1:1/", "http://127.0.0.1:1/\njira/",
                           "HTTP://127.0.0.1:1/"}) {
    auto warning = RootWarning(root, "current_sprint");
    auto client = MakeClient(root);
    auto start = std::chrono::steady_clock::now();
    auto r = client->Get("api/2/search?fields=*all&maxResults=1000&jql=x",
                         [&] { return std::chrono::steady_clock::now() - start > 10s; });
    ASSERT_FALSE(r) << root;
    const std::string& actual = r.error().Text;
    EXPECT_EQ(actual.find("pa/ss"), std::string::npos) << actual;
    EXPECT_EQ(actual.find("pa?ss"), std::string::npos) << actual;
    EXPECT_EQ(actual.find("pa#ss"), std::string::npos) << actual;
    // A password holding "@" too: masked up to the last "@", in the line and
    // in the warning alike.
    EXPECT_EQ(actual.find("ss@127"), std::string::npos) << actual;
    if (warning) {
      EXPECT_EQ(warning->find("ss@127"), std::string::npos) << *warning;
    }
    if (!warning) {
      EXPECT_NE(actual.find("Couldn't connect to server: Connection refused"), std::string::npos)
          << root << ": no warning, yet " << actual;
      continue;
    }
    if (size_t at = warning->find(fail); at != std::string::npos) {
      // "parse URL...: reason" or a reason: the same start and the same reason.
      std::string forecast = warning->substr(at + fail.size());
      std::string reason = forecast.substr(forecast.starts_with("parse ") ? forecast.find("...: ") + 5 : 0);
      EXPECT_EQ(actual.starts_with("parse "), forecast.starts_with("parse ")) << *warning << "\n" << actual;
      EXPECT_TRUE(actual.ends_with(": " + reason)) << *warning << "\n" << actual;
    } else {
      size_t at2 = warning->find(request);
      ASSERT_NE(at2, std::string::npos) << *warning;
      std::string url = warning->substr(at2 + request.size());
      url = url.substr(0, url.find("...\""));
      EXPECT_TRUE(actual.starts_with("Get " + url)) << *warning << "\n" << actual;
      EXPECT_NE(actual.find("Couldn't connect to server: Connection refused"), std::string::npos) << actual;
    }
  }
}

}  // namespace
}  // namespace zorv::testing
