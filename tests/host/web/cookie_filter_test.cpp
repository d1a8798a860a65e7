// The Cookie lines of a request's header are dropped as the bytes come, however the bytes
// are cut, and nothing else is: what follows the header is left for the next request.
#include <gtest/gtest.h>

#include <string>

#include "host/web/cookie_filter.h"

namespace {

using host::web::CookieFilter;

struct Filtered {
  std::string header;  // what the parser reads
  size_t taken = 0;    // bytes of the input read
  bool done = false;
  bool over = false;
  size_t cookieBytes = 0;
};

// The input fed `piece` bytes at a time, as reads of the socket would give it.
Filtered Filter(const std::string& input, size_t piece, size_t limit = 1u << 20) {
  CookieFilter filter(limit);
  Filtered out;
  while (out.taken < input.size() && !filter.done() && !filter.over()) {
    const size_t size = std::min(piece, input.size() - out.taken);
    const size_t took = filter.Take(input.data() + out.taken, size, &out.header);
    out.taken += took;
    if (took < size) break;
  }
  out.done = filter.done();
  out.over = filter.over();
  out.cookieBytes = filter.cookieBytes();
  return out;
}

TEST(CookieFilter, DropsCookieLinesAloneWhereverTheBytesAreCut) {
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\n";
  struct Case {
    const char* what;
    std::string input;
    std::string header;  // what the parser is given
    size_t cookieBytes;
  } cases[] = {
      {"no cookie", start + "\r\n", start + "\r\n", 0},
      {"one cookie", start + "Cookie: a=1\r\n\r\n", start + "\r\n", 13},
      {"any case, between headers", "GET / HTTP/1.1\r\ncOOKIE: a=1; b=2\r\nHost: h\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 18},
      {"several", start + "Cookie: a=1\r\nX: y\r\nCookie: b=2\r\n\r\n", start + "X: y\r\n\r\n", 26},
      {"a folded cookie line goes with it", start + "Cookie: a=1\r\n b=2\r\nX: y\r\n\r\n", start + "X: y\r\n\r\n", 19},
      {"a folded other line stays", start + "X: y\r\n z\r\n\r\n", start + "X: y\r\n z\r\n\r\n", 0},
      {"names that begin like it stay", start + "Cookie2: a\r\nCook: b\r\nCookies: c\r\nCookie : d\r\n\r\n",
       start + "Cookie2: a\r\nCook: b\r\nCookies: c\r\nCookie : d\r\n\r\n", 0},
      {"a request line that says Cookie: stays", "Cookie: / HTTP/1.1\r\n\r\n", "Cookie: / HTTP/1.1\r\n\r\n", 0},
      {"a blank line of a bare line feed ends it", start + "\n", start + "\n", 0},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(1000)}) {
      // A second request right behind it must be left alone.
      const std::string next = "GET /next HTTP/1.1\r\nCookie: n\r\n\r\n";
      const Filtered got = Filter(c.input + next, piece);
      EXPECT_EQ(got.header, c.header) << c.what << ", " << piece << " at a time";
      EXPECT_EQ(got.taken, c.input.size()) << c.what << ", " << piece << " at a time";
      EXPECT_TRUE(got.done) << c.what;
      EXPECT_FALSE(got.over) << c.what;
      EXPECT_EQ(got.cookieBytes, c.cookieBytes) << c.what;
    }
  }
}

TEST(CookieFilter, StopsAtItsBoundAndStartsAgainForTheNextRequest) {
  const std::string head = "GET / HTTP/1.1\r\n";
  for (size_t piece : {size_t(1), size_t(5), size_t(4096)}) {
    // 100 bytes of Cookie lines are within a bound of 100, and one more is past it.
    const std::string within = head + "Cookie: " + std::string(90, 'c') + "\r\n\r\n";
    const Filtered fits = Filter(within, piece, 100);
    EXPECT_TRUE(fits.done && !fits.over) << piece;
    EXPECT_EQ(fits.cookieBytes, 100u);
    const Filtered over = Filter(head + "Cookie: " + std::string(91, 'c') + "\r\nHost: h\r\n\r\n", piece, 100);
    EXPECT_TRUE(over.over && !over.done) << piece;
    EXPECT_EQ(over.taken, head.size() + 101) << "nothing read past the bound";
  }
  CookieFilter filter(100);
  std::string header;
  const std::string first = head + "Cookie: " + std::string(91, 'c') + "\r\n\r\n";
  filter.Take(first.data(), first.size(), &header);
  ASSERT_TRUE(filter.over());
  EXPECT_EQ(filter.Take("x", 1, &header), 0u) << "nothing more once over";
  filter.Reset();
  header.clear();
  const std::string second = head + "Cookie: a\r\n\r\n";
  EXPECT_EQ(filter.Take(second.data(), second.size(), &header), second.size());
  EXPECT_TRUE(filter.done());
  EXPECT_EQ(header, head + "\r\n");
}

}  // namespace
