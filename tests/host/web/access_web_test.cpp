// Who gets in, on a real server on loopback: the page's files without a credential, the
// printed address that hands the token to the page's fragment, the WebSocket that opens
// only with the token offered and from the page's own origin, cookies that count for
// nothing whatever their size, the page's question whether its token is right, and [::1]
// held beside 127.0.0.1 (or not, when another program holds it).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "host/web/web_client.h"
#include "host/web/web_server.h"
#include "support/wait_until.h"

namespace {

using host::web::Server;
using host::web::ServerOptions;
using web_test::Exchange;
using web_test::Get;
using web_test::StatusOf;

// The server under test is started with the first token. The second is just as long and also all
// hex digits, so a refusal of it turns on its value and not on its length or alphabet.
const std::string kToken = "00112233445566778899aabbccddeeff";
const std::string kOldToken = "ffeeddccbbaa99887766554433221100";

// One exchange with [::1]:port; what was answered.
std::string ExchangeIpv6(uint16_t port, const std::string& request) {
  // A socket failure and a connect failure both come back as an empty string, so a caller
  // comparing statuses sees a mismatch instead of a crash. The descriptor belongs to this function
  // alone, so each way out after this point has to close it.
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return std::string();
  }
  web_test::SendAll(fd, request);
  const std::string answer = web_test::ReadFor(fd, test_support::kGenerousWaitMs);
  close(fd);
  return answer;
}

// The value of a header in an answer, or empty.
std::string HeaderOf(const std::string& answer, const std::string& name) {
  const size_t end = answer.find("\r\n\r\n");
  // The leading line break anchors the name at the start of a line, so asking for Content-Type
  // does not match inside X-Content-Type-Options. The match is case-sensitive and takes the first
  // such header.
  const size_t at = answer.find("\r\n" + name + ": ");
  // A match past the blank line lies in the body and does not count. An absent header and one with
  // an empty value look the same to the caller.
  if (at == std::string::npos || at > end) return std::string();
  // The 4 covers the line break before the name and the colon and space after it: for Location, 8
  // letters long, the value begins 12 characters past the match.
  const size_t begin = at + 4 + name.size();
  return answer.substr(begin, answer.find("\r\n", begin) - begin);
}

// Runs the real server on a background thread while the test body talks to it over sockets from
// the test's own thread. Call Start once per test and before anything that uses the port;
// assigning a new thread over one still joinable would end the program.
class AccessWebTest : public ::testing::Test {
 protected:
  // A server on 127.0.0.1 on its own thread; false and why when it did not listen.
  bool Start(uint16_t port = 0, std::string* error = nullptr, std::string* note = nullptr) {
    ServerOptions options;
    options.address = "127.0.0.1";
    options.port = port;
    options.token = kToken;
    // The server is built and set listening before the thread exists, so no handler can run while
    // this function still touches it or reads its port.
    server_.reset(new Server(io_, options));
    std::string why;
    if (!server_->Listen(&why, note)) {
      if (error != nullptr) *error = why;
      // Dropping the server tells TearDown that nothing was started, so it returns early and does
      // not try to join a thread that never ran.
      server_.reset();
      return false;
    }
    // With port 0 the system picks a free port, so the number has to be asked back from the
    // server. Host, origin and cookie strings are all built from it.
    port_ = server_->port();
    // Without this guard run() would return as soon as the context had no work left, and later
    // requests would go unanswered. It must be in place before the thread starts.
    work_.reset(new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(io_.get_executor()));
    thread_ = std::thread([this] { io_.run(); });
    return true;
  }

  void TearDown() override {
    if (!server_) return;
    std::promise<void> done;
    // Close runs on the thread that runs the server's handlers, so it cannot overlap one of them.
    // The lambda holds the promise by reference, which works because this function waits for it
    // before returning.
    boost::asio::post(io_, [&] {
      server_->Close();
      done.set_value();
    });
    // Stopping the context first could leave the posted Close waiting in the queue unrun, so the
    // order is close, wait, then stop.
    done.get_future().wait();
    work_.reset();
    // stop() makes run() return even if operations are still pending; releasing the guard alone
    // would wait for them to finish.
    io_.stop();
    // The join has to come before the server is destroyed, or a handler still running could use a
    // deleted object.
    thread_.join();
    server_.reset();
  }

  std::string HostValue() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Origin() const { return "http://" + HostValue(); }
  std::string OldCookie() const { return "tutor_console_" + std::to_string(port_) + "=tossed"; }
  // 16 KB of other applications' cookies, as a browser sends them for 127.0.0.1.
  static std::string OthersCookies() {
    std::string cookies;
    // 64 cookies with 250-byte values, plus names, equals signs and separators, come to 16948
    // bytes.
    for (int i = 0; i < 64; ++i) cookies += (i ? "; other_app_" : "other_app_") + std::to_string(i) + "=" + std::string(250, 'c');
    return cookies;
  }

  // Declared first so that it is destroyed last: the guard and the server both refer to this
  // context.
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  // Stays 0 until Start succeeds, so the strings made from it mean nothing before then.
  uint16_t port_ = 0;
};

TEST_F(AccessWebTest, TheFilesNeedNoCredentialAndOnlyRequestsAtOurOwnAddressGetThem) {
  ASSERT_TRUE(Start());
  const std::string host = HostValue();
  const std::string port = std::to_string(port_);
  const std::string old = "Cookie: " + OldCookie() + "\r\n";
  // Guards the case below: if the helper shrank, the large-cookie request would still pass but
  // prove nothing.
  ASSERT_GT(OthersCookies().size(), 16000u);
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"the page", Get("/", host), 200},
      {"a file", Get("/index.html", host), 200},
      {"a cookie of the old name", Get("/", host, old), 200},
      {"cookies of the old name on / and /ws", Get("/", host, "Cookie: " + OldCookie() + "; " + OldCookie() + "\r\n"),
       200},
      {"16 KB of other applications' cookies", Get("/", host, "Cookie: " + OthersCookies() + "\r\n"), 200},
      {"localhost", Get("/", "localhost:" + port), 200},
      {"LOCALHOST", Get("/", "LOCALHOST:" + port), 200},
      {"another name (DNS rebinding)", Get("/", "evil.example:" + port), 403},
      {"another name with the token", Get("/?token=" + kToken, "evil.example:" + port), 403},
      {"our address on another port", Get("/", "127.0.0.1:1"), 403},
      {"no Host", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 403},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 400},
      {"a path that is no file", Get("/nothing-here.js", host), 404},
      {"a path out of the folder", Get("/../CMakeLists.txt", host), 404},
      {"/ws without an upgrade", Get("/ws", host), 404},
      {"POST", "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
      {"a body", "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", 413},
      {"a chunked body", "GET / HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       400},
      {"an empty chunked body", Get("/", host, "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", 400},
      {"xchunked", Get("/", host, "Transfer-Encoding: xchunked\r\n"), 400},
      {"chunked, identity", Get("/", host, "Transfer-Encoding: chunked, identity\r\n"), 400},
      {"Content-Length and Transfer-Encoding", Get("/", host, "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n"),
       400},
      {"Transfer-Encoding and Content-Length", Get("/", host, "Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n"),
       400},
  };
  for (const Case& c : cases) {
    const std::string answer = Exchange(port_, c.request);
    EXPECT_EQ(StatusOf(answer), c.status) << c.what << "\n" << answer.substr(0, 400);
    if (c.status == 200) {
      // The script tag stands for the page itself. Both paths that expect 200 here, / and
      // /index.html, lead to it, which is why one marker serves them all.
      EXPECT_NE(answer.find("<script"), std::string::npos) << c.what;
    } else {
      // Nothing of the page in a refusal, and words in its place.
      EXPECT_EQ(answer.find("<script"), std::string::npos) << c.what;
      EXPECT_NE(HeaderOf(answer, "Content-Type").find("text/plain"), std::string::npos) << c.what;
    }
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << c.what;
    // The case that sends the right token under a wrong name gives this check its point: the
    // refusal must not echo the query back.
    EXPECT_EQ(answer.find(kToken), std::string::npos) << c.what;
    // Every answer carries the headers that keep a page safe.
    EXPECT_EQ(HeaderOf(answer, "X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_NE(answer.find("frame-ancestors 'none'"), std::string::npos) << c.what;
    // The whole answer is searched, body included, so the page's own text may not contain these
    // words either.
    EXPECT_EQ(answer.find("unsafe-inline"), std::string::npos) << c.what;
    EXPECT_EQ(answer.find("unsafe-eval"), std::string::npos) << c.what;
  }
}

TEST_F(AccessWebTest, ThePrintedAddressHandsTheTokenToThePagesFragmentOnly) {
  ASSERT_TRUE(Start());
  // The redirect goes to the root whatever path was asked for. For //evil.example/?token=... this
  // matters: a Location that kept the path would begin with two slashes, and a browser would read
  // it as another host. A browser does not send a fragment to the server, so the token stays out
  // of the requests that follow.
  struct Case {
    const char* what;
    std::string target;
    int status;
    std::string location;
  } cases[] = {
      {"the printed address", "/?token=" + kToken, 303, "/#token=" + kToken},
      {"the token on a file's path", "/app.js?token=" + kToken, 303, "/#token=" + kToken},
      {"the token under another site's path", "//evil.example/?token=" + kToken, 303, "/#token=" + kToken},
      {"an old token", "/?token=" + kOldToken, 403, ""},
      {"a token one digit short", "/?token=" + kToken.substr(1), 403, ""},
  };
  for (const Case& c : cases) {
    const std::string answer = Exchange(port_, Get(c.target, HostValue()));
    EXPECT_EQ(StatusOf(answer), c.status) << c.what << "\n" << answer;
    // For the refusals the expected value is empty, which is what HeaderOf gives when there is no
    // Location at all.
    EXPECT_EQ(HeaderOf(answer, "Location"), c.location) << c.what;
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << c.what;
    // The address asked for and the redirect both hold the token, so neither may be kept in a
    // cache nor passed on in a Referer header.
    EXPECT_EQ(HeaderOf(answer, "Cache-Control"), "no-store") << c.what;
    EXPECT_EQ(HeaderOf(answer, "Referrer-Policy"), "no-referrer") << c.what;
    if (c.status == 403) {
      EXPECT_NE(answer.find("open the address the console printed"), std::string::npos) << c.what;
    }
  }
}

TEST_F(AccessWebTest, TheWebSocketOpensWithTheTokenOfferedFromThePagesOwnOrigin) {
  ASSERT_TRUE(Start());
  const std::string port = std::to_string(port_);
  // A browser's WebSocket cannot set an Authorization header, so the page puts its token in the
  // list of subprotocols. The server answers with the plain name only, and so does not send the
  // token back.
  const std::string offer = "tutor-console, token." + kToken;
  typedef web_test::Page::Upgrade Upgrade;
  // The six strings of an Upgrade are filled by position: Bearer token, offered subprotocols,
  // Origin, Host, cookies, and the address to connect to. No token at all gives 401; a wrong
  // token, or a right one with a missing or foreign Origin, gives 403. The Origin counts whole, so
  // https or another port on the same address is foreign.
  struct Case {
    const char* what;
    Upgrade upgrade;
    int status;
    std::string answered;
  } cases[] = {
      {"the page's offer", Upgrade{"", offer, Origin(), "", "", "127.0.0.1"}, 101, "tutor-console"},
      {"a program's Bearer", Upgrade{kToken, "", Origin(), "", "", "127.0.0.1"}, 101, ""},
      {"the page at localhost", Upgrade{"", offer, "http://localhost:" + port, "localhost:" + port, "", "127.0.0.1"},
       101, "tutor-console"},
      {"the page with a cookie of the old name", Upgrade{"", offer, Origin(), "", OldCookie(), "127.0.0.1"}, 101,
       "tutor-console"},
      {"the page with 16 KB of others' cookies", Upgrade{"", offer, Origin(), "", OthersCookies(), "127.0.0.1"}, 101,
       "tutor-console"},
      {"the token as a cookie of the old name is nothing",
       Upgrade{"", "tutor-console", Origin(), "", "tutor_console_" + port + "=" + kToken, "127.0.0.1"}, 401, ""},
      {"no credential", Upgrade{"", "tutor-console", Origin(), "", "", "127.0.0.1"}, 401, ""},
      {"the token from before a restart", Upgrade{"", "tutor-console, token." + kOldToken, Origin(), "", "", "127.0.0.1"},
       403, ""},
      {"an old Bearer", Upgrade{kOldToken, "", Origin(), "", "", "127.0.0.1"}, 403, ""},
      {"no Origin", Upgrade{"", offer, "", "", "", "127.0.0.1"}, 403, ""},
      {"another site's page", Upgrade{"", offer, "http://evil.example", "", "", "127.0.0.1"}, 403, ""},
      {"our host on https", Upgrade{"", offer, "https://" + HostValue(), "", "", "127.0.0.1"}, 403, ""},
      {"another port's page", Upgrade{kToken, "", "http://127.0.0.1:1", "", "", "127.0.0.1"}, 403, ""},
      {"a rebound name", Upgrade{"", offer, "http://evil.example:" + port, "evil.example:" + port, "", "127.0.0.1"},
       403, ""},
  };
  for (const Case& c : cases) {
    web_test::Page page;
    int status = 0;
    // Open must return true for exactly the cases that expect 101; the status is then compared by
    // itself, to tell 401 from 403.
    EXPECT_EQ(page.Open(port_, c.upgrade, &status), c.status == 101) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(page.protocol(), c.answered) << c.what;
    if (c.status == 101) {
      // A finished handshake is not enough: the server must also send its first messages over the
      // opened socket.
      EXPECT_TRUE(page.ReadUntil("{\"Host\":\"ready\"}")) << c.what;
    }
  }
  // A refusal before the upgrade says why in words.
  const std::string answer = Exchange(port_, Get("/ws", HostValue(),
                                                  "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: token." +
                                                      kOldToken + "\r\nOrigin: " + Origin() + "\r\n"));
  EXPECT_EQ(StatusOf(answer), 403) << answer;
  EXPECT_NE(answer.find("open the address the console printed"), std::string::npos) << answer;
}

TEST_F(AccessWebTest, ItHoldsIpv6LoopbackOnItsOwnPort) {
  // Binding to port 0 only asks whether the system has an IPv6 loopback. The probe is closed
  // before the server starts, so that it holds nothing during the test.
  const int probe = web_test::BindIpv6Loopback(0, false);
  if (probe < 0) GTEST_SKIP() << "this system has no IPv6 loopback";
  close(probe);
  ASSERT_TRUE(Start());
  const std::string port = std::to_string(port_);
  // Nobody else can take [::1] on the console's port...
  EXPECT_LT(web_test::BindIpv6Loopback(port_, false), 0);
  // ...and what a browser sends there reaches the console.
  struct Case {
    // These requests arrive over IPv6, yet the Host is judged by the same rule as over IPv4: the
    // connection's address does not excuse a foreign name.
    const char* what;
    std::string host;
    int status;
  } cases[] = {
      {"[::1]", "[::1]:" + port, 200},
      {"localhost", "localhost:" + port, 200},
      {"another name", "evil.example:" + port, 403},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusOf(ExchangeIpv6(port_, Get("/", c.host))), c.status) << c.what;
  EXPECT_EQ(StatusOf(Exchange(port_, Get("/", "[::1]:" + port))), 200) << "[::1] is ours at 127.0.0.1 too";
  web_test::Page page;
  // Host, Origin and connected address all name [::1] here, so this shows that the page's own
  // origin may be the IPv6 one.
  web_test::Page::Upgrade upgrade{"", "tutor-console, token." + kToken, "http://[::1]:" + port, "[::1]:" + port, "",
                                  "::1"};
  int status = 0;
  EXPECT_TRUE(page.Open(port_, upgrade, &status)) << status;
}

TEST_F(AccessWebTest, APortWhoseIpv6LoopbackIsTakenStartsAtItsAddressAndSaysSo) {
  // A port another program holds on [::1] while 127.0.0.1 is free.
  uint16_t taken = 0;
  const int holder = web_test::HoldIpv6Only(&taken);
  // Only -1 means that there is no IPv6 loopback and skips the test; another negative result is a
  // failure and is caught by the next line.
  if (holder == -1) GTEST_SKIP() << "this system has no IPv6 loopback";
  ASSERT_GE(holder, 0);
  std::string error;
  std::string note;
  ASSERT_TRUE(Start(taken, &error, &note)) << error;
  const std::string port = std::to_string(taken);
  EXPECT_EQ(note.find('\n'), std::string::npos) << note;
  EXPECT_NE(note.find("[::1]:" + port + " is taken"), std::string::npos) << note;
  EXPECT_NE(note.find("localhost:" + port + " may not reach"), std::string::npos) << note;
  EXPECT_NE(note.find("the printed address"), std::string::npos) << note;
  EXPECT_EQ(StatusOf(Exchange(port_, Get("/", HostValue()))), 200);
  EXPECT_EQ(StatusOf(Exchange(port_, Get("/", "localhost:" + port))), 200);
  // Whoever holds [::1] there is not the console: a page at that name is not ours.
  EXPECT_EQ(StatusOf(Exchange(port_, Get("/", "[::1]:" + port))), 403);
  // The holder stays open up to here because the 403 above depends on [::1] still being taken.
  close(holder);
}

// A browser sends every cookie of 127.0.0.1, other ports' too: up to 180 of 4096 bytes.
// They never refuse a request, up to 1 MiB of Cookie lines; every other header keeps
// its bound of 64 KiB.
TEST_F(AccessWebTest, CookiesOfAnySizeAreIgnoredAndOtherHeadersKeepTheirBound) {
  ASSERT_TRUE(Start());
  const std::string host = HostValue();
  // A Cookie line of exactly `bytes`, its name and line end included, as the bound counts it.
  auto cookieLine = [](size_t bytes) { return "Cookie: a=" + std::string(bytes - 12, 'c') + "\r\n"; };
  std::string browserFull;  // 180 cookies of 4096 bytes in one line, as a browser sends them
  for (int i = 0; i < 180; ++i) {
    const std::string name = "c" + std::to_string(i);
    // The 4096 bytes count name and value without the equals sign: c0 gets 4094 bytes of value,
    // c179 gets 4092. With signs and separators the line holds 737818 bytes, well under the bound.
    browserFull += (i ? "; " : "") + name + "=" + std::string(4096 - name.size(), 'v');
  }
  ASSERT_GT(browserFull.size(), 737000u);
  // 1048576 bytes, counted over the whole line: the helper adds 12 bytes of its own, so a line at
  // the bound carries 1048564 letters c.
  const size_t kBound = 1u << 20;
  std::string five;  // five Cookie lines of 200 KB, as several headers
  // Five lines make 1000000 bytes and fit; a sixth makes 1200000 and does not. No single line is
  // near the bound, so the pair of cases shows that the lines are added up.
  for (int i = 0; i < 5; ++i) five += cookieLine(200 * 1000);
  // For other headers, 60 KB is 61440 bytes and fits in 65536, while 65 KB is 66560 and does not.
  // Cookies neither use up that allowance nor lend theirs to it. Cookie2 and Cook check that the
  // name has to match whole, not as a prefix in either direction.
  struct Case {
    const char* what;
    std::string headers;
    int status;
  } cases[] = {
      {"180 cookies of 4096 bytes", "Cookie: " + browserFull + "\r\n", 200},
      {"a Cookie line of the bound", cookieLine(kBound), 200},
      {"a Cookie line one past the bound", cookieLine(kBound + 1), 431},
      {"five Cookie lines of 200 KB", five, 200},
      {"six Cookie lines of 200 KB", five + cookieLine(200 * 1000), 431},
      {"cookie in lower case", "cookie: " + browserFull + "\r\n", 200},
      {"a folded Cookie line", "Cookie: a=b\r\n " + std::string(100000, 'f') + "\r\n", 200},
      {"the bound's cookies and 60 KB of another header",
       cookieLine(kBound) + "X-Other: " + std::string(60 * 1024, 'o') + "\r\n", 200},
      {"cookies and 65 KB of another header", "Cookie: " + browserFull + "\r\nX-Other: " +
       std::string(65 * 1024, 'o') + "\r\n", 431},
      {"a header named like a cookie is bounded", "Cookie2: " + std::string(65 * 1024, 'o') + "\r\n", 431},
      {"a header that starts as Cookie is bounded", "Cook: " + std::string(65 * 1024, 'o') + "\r\n", 431},
  };
  for (const Case& c : cases) {
    const int fd = web_test::ConnectTo(port_);
    ASSERT_GE(fd, 0);
    // Two requests on one connection, sent at once: the second is read after the first's
    // cookies, as a browser keeps its connection.
    const std::string first = "GET / HTTP/1.1\r\nHost: " + host + "\r\n" + c.headers + "\r\n";
    // Sending has its own thread because these requests can outgrow the socket buffers: a blocking
    // send on the test thread would keep it from reading an early refusal. The lambda refers to
    // locals of this pass of the loop, so it must be joined before the pass ends.
    std::thread sender([&] { web_test::SendAll(fd, first + Get("/app.js", host, c.headers)); });
    const std::string answer = web_test::ReadFor(fd, test_support::kGenerousWaitMs);
    // The server may close before all of a refused request is sent.
    shutdown(fd, SHUT_RDWR);
    // The shutdown above wakes a sender still blocked in send. Closing waits for the join, or the
    // descriptor number could be reused while the sender still writes to it.
    sender.join();
    close(fd);
    EXPECT_EQ(StatusOf(answer), c.status) << c.what << "\n" << answer.substr(0, 300);
    if (c.status == 200) {
      // The first status line begins with the 12 characters HTTP/1.1 200, so a search from
      // position 12 skips it and finds only a second answer.
      EXPECT_NE(answer.find("HTTP/1.1 200", 12), std::string::npos) << c.what << ": the kept connection's next request";
      // The type shows that the second answer is for /app.js and not the page sent twice, so the
      // first request's cookies were consumed exactly and the next request was read from its true
      // start.
      EXPECT_NE(HeaderOf(answer.substr(answer.find("HTTP/1.1 200", 12)), "Content-Type").find("javascript"),
                std::string::npos)
          << c.what;
    } else {
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
      // The second request was already on its way when the first was refused; it must go
      // unanswered, since its bytes can no longer be told from the rest of the refused headers.
      EXPECT_EQ(answer.find("HTTP/1.1", 12), std::string::npos) << c.what << ": nothing after the refusal";
    }
  }
  // The upgrade carries the same cookies, in one line or several.
  for (const std::string& cookies : {"Cookie: " + browserFull + "\r\n", five}) {
    const int fd = web_test::ConnectTo(port_);
    ASSERT_GE(fd, 0);
    // Nothing is refused here, so the whole request must go out; a failed send is an error, unlike
    // in the loop above.
    ASSERT_TRUE(web_test::SendAll(fd, "GET /ws HTTP/1.1\r\nHost: " + host +
                                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + cookies +
                                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                          "Sec-WebSocket-Protocol: tutor-console, token." +
                                          kToken + "\r\nOrigin: " + Origin() + "\r\n\r\n"));
    // An upgraded connection stays open after the answer, so the read is given the text to wait
    // for.
    const std::string answer = web_test::ReadFor(fd, test_support::kGenerousWaitMs, "{\"Host\":\"ready\"}");
    EXPECT_EQ(StatusOf(answer), 101) << answer.substr(0, 300);
    EXPECT_EQ(HeaderOf(answer, "Sec-WebSocket-Protocol"), "tutor-console");
    EXPECT_NE(answer.find("{\"Host\":\"ready\"}"), std::string::npos) << "the page's snapshot comes";
    close(fd);
  }
}

// A page whose WebSocket does not open asks whether its token is the console's: a host
// that is down and one that refuses the token look alike to a WebSocket.
TEST_F(AccessWebTest, ThePageAsksWhetherItsTokenIsTheConsoles) {
  ASSERT_TRUE(Start());
  const std::string host = HostValue();
  const std::string bearer = "Authorization: Bearer " + kToken + "\r\n";
  // 401 means that no Bearer token was offered and 403 that the token, the Origin or the Host is
  // wrong, which lets the page tell a stale token from a missing one. The query token that earns a
  // redirect on the page's address counts for nothing here, and neither does a cookie.
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"the token", Get("/signed-in", host, bearer), 204},
      {"the token, from the page's own origin", Get("/signed-in", host, bearer + "Origin: " + Origin() + "\r\n"), 204},
      {"the token at localhost", Get("/signed-in", "localhost:" + std::to_string(port_), bearer), 204},
      {"a token of an earlier start", Get("/signed-in", host, "Authorization: Bearer " + kOldToken + "\r\n"), 403},
      {"no credential", Get("/signed-in", host), 401},
      {"another scheme", Get("/signed-in", host, "Authorization: Basic " + kToken + "\r\n"), 401},
      {"a token in the query is no credential here", Get("/signed-in?token=" + kToken, host), 401},
      {"the token, from another port's page", Get("/signed-in", host, bearer + "Origin: http://127.0.0.1:1\r\n"), 403},
      {"the token at another name", Get("/signed-in", "evil.example:" + std::to_string(port_), bearer), 403},
      {"the token as a cookie", Get("/signed-in", host, "Cookie: token=" + kToken + "\r\n"), 401},
      {"HEAD", "HEAD /signed-in HTTP/1.1\r\nHost: " + host + "\r\n" + bearer + "Connection: close\r\n\r\n", 405},
  };
  for (const Case& c : cases) {
    const std::string answer = Exchange(port_, c.request);
    EXPECT_EQ(StatusOf(answer), c.status) << c.what << "\n" << answer;
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << c.what;
    EXPECT_EQ(answer.find(kToken), std::string::npos) << c.what;
    // A cached answer could tell the page about an earlier token or an earlier run of the server,
    // so each question has to reach the server.
    EXPECT_EQ(HeaderOf(answer, "Cache-Control"), "no-store") << c.what;
    if (c.status == 204) {
      // A 204 has no body, so nothing may follow the blank line; the 4 skips the two line breaks
      // that form it.
      EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "") << c.what << ": nothing more";
    }
  }
}

}  // namespace
