#include "internal/url.h"

#include <gtest/gtest.h>

#include "jiraclient.h"

namespace zorv {
namespace {

TEST(SchemeOf, NamesWhatPrecedesTheFirstColon) {
  struct Case {
    const char* url;
    const char* scheme;
  } cases[] = {{"http://h/", "http"},           {"HTTPS://h/", "https"}, {"host:8080/rest/", "host"},
               {"rest/api/2/search?x=a:b", ""}, {"/rest", ""},           {"1host:80/", ""},
               {"a+b.c-d:x", "a+b.c-d"}};
  for (const Case& c : cases) EXPECT_EQ(SchemeOf(c.url).value_or("<error>"), c.scheme) << c.url;
  EXPECT_FALSE(SchemeOf(":8080/rest"));
}

TEST(MaskPassword, HidesOnlyThePassword) {
  struct Case {
    std::string_view raw, shown;
  } cases[] = {
      {"https://me:s3cr3t@jira.example/rest/x", "https://me:xxxxx@jira.example/rest/x"},
      {"http://me@jira.example/", "http://me@jira.example/"},
      {"http://me:p@ss@h:1/a?b=c:d@e", "http://me:xxxxx@h:1/a?b=c:d@e"},
      {"rest/api/2/search", "rest/api/2/search"},
      {"rest/a?b=c:d@e", "rest/a?b=c:d@e"},
      // libcurl reads user information after any number of slashes.
      {"https:/me:s3cr3t@jira.example/", "https:/me:xxxxx@jira.example/"},
      {"https:me:s3cr3t@jira.example/", "https:me:xxxxx@jira.example/"},
      {"//me:s3cr3t@jira.example/", "//me:xxxxx@jira.example/"},
      // A root written without its scheme still keeps its password hidden.
      {"me:s3cr3t@jira.example:8080/", "me:xxxxx@jira.example:8080/"},
      {"jira.example:8080/", "jira.example:8080/"},
      {"2ttps://me:s3cr3t@jira.example/", "2ttps://me:xxxxx@jira.example/"},
      {"http://jira.example/?q=a:b@c", "http://jira.example/?q=a:b@c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskPassword(c.raw), c.shown) << c.raw;
  }
}

TEST(ParseTarget, DropsUserInformation) {
  auto t = ParseTarget("http://me:pw@Example.com:8080/jira/rest/a/../b?q=1#frag");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->url, "http://Example.com:8080/jira/rest/a/../b?q=1");
  EXPECT_EQ(t->port, "8080");
  EXPECT_EQ(ParseTarget("https://[::1]/x")->host, "::1");
  EXPECT_EQ(ParseTarget("https://h/x")->port, "443");
  EXPECT_FALSE(ParseTarget("http://h:notaport/"));
}

TEST(ProxyFor, FollowsTheEnvironmentRules) {
  ProxyEnv env{"http://hp:3128", "http://sp:3128", "internal.example, .corp.example,10.0.0.0/8, 192.168.1.5:8080"};
  struct Case {
    const char* url;
    const char* proxy;
  } cases[] = {
      {"http://jira.example/", "http://hp:3128"},
      {"https://jira.example/", "http://sp:3128"},
      {"http://localhost:8080/", ""},
      {"http://127.0.0.7/", ""},
      {"http://[::1]:80/", ""},
      {"http://internal.example/", ""},
      {"http://a.internal.example/", ""},
      {"http://xinternal.example/", "http://hp:3128"},
      {"http://internal.example.org/", "http://hp:3128"},
      {"http://corp.example/", "http://hp:3128"},
      {"http://x.corp.example/", ""},
      {"http://10.1.2.3/", ""},
      {"http://192.168.1.5:8080/", ""},
      {"http://192.168.1.5:9090/", "http://hp:3128"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProxyFor(env, *ParseTarget(c.url)), c.proxy) << c.url;
  EXPECT_EQ(ProxyFor({"http://hp", "", "*"}, *ParseTarget("http://jira/")), "");
  EXPECT_EQ(ProxyFor({"http://hp", "", ""}, *ParseTarget("https://jira/")), "");
}

TEST(ProxyEnv, UpperCaseNamesWin) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    ProxyEnv want;
  } cases[] = {
      {"none", {}, {"", "", ""}},
      {"lower case alone", {{"http_proxy", "l1"}, {"https_proxy", "l2"}, {"no_proxy", "l3"}}, {"l1", "l2", "l3"}},
      {"upper case alone", {{"HTTP_PROXY", "u1"}, {"HTTPS_PROXY", "u2"}, {"NO_PROXY", "u3"}}, {"u1", "u2", "u3"}},
      {"both",
       {{"http_proxy", "l1"},
        {"HTTP_PROXY", "u1"},
        {"https_proxy", "l2"},
        {"HTTPS_PROXY", "u2"},
        {"no_proxy", "l3"},
        {"NO_PROXY", "u3"}},
       {"u1", "u2", "u3"}},
      {"an empty upper-case value counts as unset", {{"HTTP_PROXY", ""}, {"http_proxy", "l1"}}, {"l1", "", ""}},
  };
  const char* names[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"};
  for (const Case& c : cases) {
    for (const char* n : names) unsetenv(n);
    for (auto [k, v] : c.env) setenv(k, v, 1);
    ProxyEnv got = ProxyEnv::FromEnvironment();
    EXPECT_EQ(got.http, c.want.http) << c.name;
    EXPECT_EQ(got.https, c.want.https) << c.name;
    EXPECT_EQ(got.noProxy, c.want.noProxy) << c.name;
  }
  for (const char* n : names) unsetenv(n);
}

}  // namespace
}  // namespace zorv
