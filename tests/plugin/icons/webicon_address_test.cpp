/*
 * Checks the steps that turn an address or an icon reference into the host and path of a request:
 * cutting an address to its host, judging that host, resolving a reference against the place it
 * was found, and escaping a path for the request line. The functions are called directly, without
 * network or shared state, so the tests do not depend on one another. Paths travel without their
 * leading slash, and an empty path stands for the default icon, which RequestPath names
 * "favicon.ico".
 */
#include "plugin/icons/WebIconAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using webicon::IsValidHost;
using webicon::ReduceToHost;
using webicon::RequestPath;
using webicon::ResolveReference;

TEST(WebIconAddress, AddressesReduceToTheirHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"www.example.test", "www.example.test"},
      {"http://www.example.test/some/page.html", "www.example.test"},
      {"HTTPS://Example.test", "Example.test"},
      {" http://moved.test/favicon.ico", "moved.test"},  // a redirect target keeps its blank
      {"\thttps://a.test?q=1", "a.test"},
      {"//cdn.test/x", "cdn.test"},
      {"a.test#top", "a.test"},
      {"a.test/", "a.test"},
      {"http://", ""},
      {"", ""},
      {"ftp://a.test/x", "ftp:"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReduceToHost(c.first), c.second) << c.first;
}

TEST(WebIconAddress, OnlyPlainHostNamesAreValid) {
  for (const char* host : {"a", "www.example.test", "127.0.0.1", "my_host-1.test"}) {
    EXPECT_TRUE(IsValidHost(host)) << host;
  }
  for (std::string host : {"", "a b", "a.test:8080", "user@a.test", "a.test\r\nX: y", "ftp:", "\xc3\xa9.test"}) {
    EXPECT_FALSE(IsValidHost(host)) << host;
  }
  EXPECT_TRUE(IsValidHost(std::string(253, 'a')));
  EXPECT_FALSE(IsValidHost(std::string(254, 'a')));
}

TEST(WebIconAddress, ReferencesResolveAgainstWhereTheyWereFound) {
  struct Case {
    const char* reference;
    const char* basePath;
    const char* host;
    const char* path;
  };
  // A relative reference replaces what follows the last slash of basePath: "icon.png" found in
  // "static/img/old.png" gives "static/img/icon.png".
  const Case cases[] = {
      {"/favicon.png", "", "base.test", "favicon.png"},
      {"//cdn.test/icons/a.ico", "", "cdn.test", "icons/a.ico"},
      {"http://other.test/i.ico", "", "other.test", "i.ico"},
      {"HTTPS://other.test/i.ico", "", "other.test", "i.ico"},
      {"http://other.test", "", "other.test", ""},
      {"http://other.test?v=2", "", "other.test", "?v=2"},
      {"images/icon.png", "", "base.test", "images/icon.png"},
      {"icon.png", "static/img/old.png", "base.test", "static/img/icon.png"},
      {"/icon.png", "static/img/old.png", "base.test", "icon.png"},
      {"  /i.ico#frag  ", "", "base.test", "i.ico"},
      {"/a b.ico", "", "base.test", "a b.ico"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    std::string host = "unset";
    std::string path = "unset";
    ASSERT_TRUE(ResolveReference(c.reference, "base.test", c.basePath, &host, &path));
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
  }

  for (const char* bad : {"", "   ", "#only", "data:image/png;base64,AAAA", "javascript:x()", "ftp://a.test/i",
                          "http:/one-slash.test/i", "http:///no-host", "///x"}) {
    std::string host = "unset";
    std::string path = "unset";
    EXPECT_FALSE(ResolveReference(bad, "base.test", "", &host, &path)) << bad;
    // A refusal must leave the caller's host as it was.
    EXPECT_EQ(host, "unset");
  }
  std::string host;
  std::string path;
  // The leading slash does not count towards the limit: kMaxPathBytes characters after it still
  // pass, one more does not.
  EXPECT_TRUE(ResolveReference("/" + std::string(webicon::kMaxPathBytes, 'p'), "b", "", &host, &path));
  EXPECT_FALSE(ResolveReference("/" + std::string(webicon::kMaxPathBytes + 1, 'p'), "b", "", &host, &path));
}

TEST(WebIconAddress, RequestPathsCannotBreakTheRequestLine) {
  EXPECT_EQ(RequestPath(""), "favicon.ico");
  EXPECT_EQ(RequestPath("img/icon.png?v=2"), "img/icon.png?v=2");
  EXPECT_EQ(RequestPath("a b.ico"), "a%20b.ico");
  EXPECT_EQ(RequestPath("x\r\nHost: evil.test\r\n\r\n"), "x%0D%0AHost:%20evil.test%0D%0A%0D%0A");
  EXPECT_EQ(RequestPath(std::string("\x7f\x80\xff", 3)), "%7F%80%FF");
  // The length is passed because the string would otherwise end at the zero byte.
  EXPECT_EQ(RequestPath(std::string("a\0b", 3)), "a%00b");
}

}  // namespace
