/*
 * Drives the icon loader against a scripted HTTP server and checks both ends: the reports its
 * listener gets and the requests the server saw. A test hands Serve a script, asks for addresses,
 * waits for a number of reports and then compares. The server listens on every loopback address,
 * so one server plays several hosts and scripts tell them apart by the address the client
 * connected to. The failure codes expected are 0 for no usable icon, 1 for no reachable host name,
 * 2 for a failed connection, 3 for too many redirects and 4 for a broken or stalled answer.
 */
#include "plugin/icons/WebIconLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_test_server.h"
#include "plugin/icons/WebIconListener.h"
#include "pp/loopback_peer.h"
#include "pp/test_signal.h"
#include "support/thread_count.h"
#include "support/wait_until.h"
#include "support/loopback_namespace.h"

// Every test here runs inside a network namespace of its own with only the
// loopback up (RUN_IN_LOOPBACK_NAMESPACE): the loader resolves names and
// follows addresses that servers hand it, and none of that may leave the
// machine if the code under test goes wrong. The loader asks the test's
// server on an ephemeral port instead of port 80.

namespace {

using std::chrono::milliseconds;
using testing_http::Chunked;
using testing_http::NotFound;
using testing_http::Redirect;
using testing_http::Reply;
using testing_http::Request;
using testing_http::Response;
using testing_http::Server;

const pp::InstanceHandle kInstance(1);
// An exchange time limit no test outlasts: whatever ends such an exchange, its time did not.
constexpr int32_t kNever = std::numeric_limits<int32_t>::max();
// The length is given because the bytes include zeros, at which a plain C string would end; a
// loader that treated icons as text would fail the comparison.
const std::string kIcon("\x89PNG\r\n\x1a\n\0\0\0\rIHDR icon bytes", 26);

// One call to the listener. A reason of -1 means that no failure was reported, so a loaded icon
// keeps it.
struct Report {
  bool loaded = false;
  std::string address;
  std::string icon;
  int reason = -1;
};

// Keeps the reports in the order they come. The loader calls it from a thread of its own while the
// test waits, so everything that changes is guarded by mutex_.
class RecordingListener final : public IWebIconListener {
 public:
  void IconLoaded(const std::string& siteAddress, char* iconData, int iconLength) override {
    Report report;
    report.loaded = true;
    report.address = siteAddress;
    // Copies by length, so that zero bytes survive and the report does not depend on the loader's
    // buffer after the call.
    report.icon.assign(iconData, static_cast<size_t>(iconLength));
    Add(report);
  }
  void IconLoadFailed(const std::string& siteAddress, int reason) override {
    Report report;
    report.address = siteAddress;
    report.reason = reason;
    Add(report);
  }

  // The reports once there are `count`; what there is after the wait.
  std::vector<Report> WaitFor(size_t count, milliseconds limit = milliseconds(test_support::kGenerousWaitMs)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition also holds for reports that came before the wait began. A timeout is not
    // signalled, so callers have to check the size before they index the result.
    cond_.wait_for(lock, limit, [&] { return reports_.size() >= count; });
    return reports_;
  }
  std::vector<Report> reports() {
    std::lock_guard<std::mutex> guard(mutex_);
    return reports_;
  }
  bool calledOnCallerThread() {
    std::lock_guard<std::mutex> guard(mutex_);
    return onCallerThread_;
  }

 private:
  void Add(const Report& report) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Once set, the flag stays set: a single call on the wrong thread is enough to be noticed.
    if (std::this_thread::get_id() == caller_) onCallerThread_ = true;
    reports_.push_back(report);
    cond_.notify_all();
  }

  // Taken when the listener is built, so it has to be built on the thread that runs the test.
  const std::thread::id caller_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<Report> reports_;
  bool onCallerThread_ = false;
};

std::vector<std::string> Targets(const std::vector<Request>& requests) {
  std::vector<std::string> targets;
  for (const Request& request : requests) targets.push_back(request.Target());
  return targets;
}

// An empty type leaves the Content-Type line out altogether rather than sending it without a
// value.
Reply Icon(const std::string& type = "image/png") {
  return Response("200 OK", type.empty() ? "" : "Content-Type: " + type + "\r\n", kIcon);
}

Reply Page(const std::string& head) {
  return Response("200 OK", "Content-Type: text/html\r\n", "<html><head>" + head + "</head><body>hi</body></html>");
}

class WebIconLoaderTest : public ::testing::Test {
 protected:
  // Starts the server (on every loopback address) and a loader that asks it.
  // A fresh listener, server and loader each time.
  void Serve(Server::Script script, int32_t exchangeTimeoutMs = test_support::kGenerousWaitMs) {
    // The old loader goes first: it holds a plain pointer to the listener and may be in the middle
    // of an exchange with the server, so neither may be replaced while it lives.
    loader_.reset();
    server_.reset();
    listener_ = std::make_unique<RecordingListener>();
    server_ = std::make_unique<Server>(std::move(script), true);
    loader_ = std::make_unique<WebIconLoader>(kInstance);
    // The port is known only once the server has bound its socket, and it has to be set before the
    // first request, or the loader would ask port 80.
    loader_->SetPortForTesting(server_->port());
    loader_->SetExchangeTimeoutForTesting(exchangeTimeoutMs);
    loader_->SetIconListener(listener_.get());
  }

  // The one report of a single request for `address`.
  Report LoadOne(const std::string& address) {
    // The wait counts all reports since Serve, so this works only for the first request after it;
    // a later one would be handed the first one's report.
    loader_->LoadWebIcon(address);
    std::vector<Report> reports = listener_->WaitFor(1);
    if (reports.size() != 1) {
      ADD_FAILURE() << reports.size() << " reports for " << address;
      return Report();
    }
    return reports[0];
  }

  // Made here as well as in Serve, because a test that starts no server still needs a listener to
  // hand over.
  std::unique_ptr<RecordingListener> listener_ = std::make_unique<RecordingListener>();
  std::unique_ptr<Server> server_;
  std::unique_ptr<WebIconLoader> loader_;  // goes before the server and the listener
};

TEST_F(WebIconLoaderTest, FaviconIsLoadedAndReportedUnderTheAddressAsGiven) {
  // Comes before Serve because a socket belongs to the network namespace in which it was created.
  RUN_IN_LOOPBACK_NAMESPACE();
  Serve([](const Request& r) { return r.Target() == "/favicon.ico" ? Icon() : NotFound(); });
  Report report = LoadOne("http://127.0.0.1/some/page.html");
  EXPECT_TRUE(report.loaded);
  EXPECT_EQ(report.address, "http://127.0.0.1/some/page.html");
  EXPECT_EQ(report.icon, kIcon);
  EXPECT_FALSE(listener_->calledOnCallerThread());
  ASSERT_EQ(server_->requests().size(), 1u);
  // The whole request is compared, so a header added to the loader shows up here.
  EXPECT_EQ(server_->requests()[0].text, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

  // Later requests, made together and after the thread has run out of work, are
  // all answered, in order.
  for (const char* address : {"127.0.0.2", "https://127.0.0.3", " HTTP://127.0.0.4/x"}) loader_->LoadWebIcon(address);
  ASSERT_EQ(listener_->WaitFor(4).size(), 4u);
  // Asked only after the four earlier reports are in, when the queue is empty, so the loader has
  // to take up work again.
  loader_->LoadWebIcon("localhost");
  std::vector<Report> reports = listener_->WaitFor(5);
  ASSERT_EQ(reports.size(), 5u);
  const char* expected[] = {"127.0.0.2", "https://127.0.0.3", " HTTP://127.0.0.4/x", "localhost"};
  const char* hosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "localhost"};
  std::vector<Request> requests = server_->requests();
  ASSERT_EQ(requests.size(), 5u);
  // Index 0 belongs to the first load, hence the shift by one. Reports and requests line up
  // because each of these loads needs exactly one request.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(reports[i + 1].loaded) << i;
    EXPECT_EQ(reports[i + 1].address, expected[i]);
    EXPECT_EQ(requests[i + 1].Host(), hosts[i]);
  }
  // The Host line alone would not prove where the connection went. This is the https address,
  // which is asked over plain HTTP on the same port.
  EXPECT_EQ(requests[2].localAddress, "127.0.0.3");
}

TEST_F(WebIconLoaderTest, OnlyIconContentTypesAreAccepted) {
  RUN_IN_LOOPBACK_NAMESPACE();
  // Each type is served on an address of its own.
  const std::vector<std::pair<std::string, bool>> types = {
      {"image/x-icon", true},  {"image/png", true},  {"application/octet-stream", true},
      {"image/vnd.microsoft.icon", true}, {"", true}, {"text/html", false},
      {"image/gif", false}, {"image/png; charset=binary", false}, {"image/PNG", false},
  };
  // The list is copied into the script because the server outlives the test body: it goes only
  // with the fixture.
  Serve([types](const Request& r) {
    size_t index = static_cast<size_t>(std::stoi(r.localAddress.substr(r.localAddress.rfind('.') + 1)) - 1);
    return index < types.size() ? Icon(types[index].first) : NotFound();
  });
  for (size_t i = 0; i < types.size(); ++i) loader_->LoadWebIcon("127.0.0." + std::to_string(i + 1));
  std::vector<Report> reports = listener_->WaitFor(types.size());
  ASSERT_EQ(reports.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(types[i].first);
    EXPECT_EQ(reports[i].loaded, types[i].second);
    EXPECT_EQ(reports[i].reason, types[i].second ? -1 : 0);
  }
  EXPECT_EQ(server_->requests().size(), types.size()) << "a refused type must not lead to the page check";
}

TEST_F(WebIconLoaderTest, MissingFaviconLeadsToTheIconLinkInThePage) {
  RUN_IN_LOOPBACK_NAMESPACE();
  Serve([](const Request& r) {
    if (r.Target() == "/") {
      // Far more is announced than sent, and the server then goes quiet:
      // only reading up to the end of the head lets the loader go on.
      Reply reply;
      reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n"
                    "<html><head><link rel=\"stylesheet\" href=\"/s.css\">"
                    "<LINK REL=\"SHORTCUT ICON\" HREF=\"/img/fav.png\"></head><body>";
      // The server handles one connection at a time and holds this one until the client closes it.
      // The request for /img/fav.png can therefore be answered only after the loader has dropped
      // the page.
      reply.after = Reply::kHoldOpen;
      return reply;
    }
    return r.Target() == "/img/fav.png" ? Icon() : NotFound();
  });
  Report report = LoadOne("127.0.0.1");
  EXPECT_TRUE(report.loaded);
  EXPECT_EQ(report.icon, kIcon);
  EXPECT_EQ(Targets(server_->requests()), (std::vector<std::string>{"/favicon.ico", "/", "/img/fav.png"}));
}

TEST_F(WebIconLoaderTest, IconLinksNameTheHostAndPathToAsk) {
  RUN_IN_LOOPBACK_NAMESPACE();
  struct Case {
    const char* link;
    const char* host;
    const char* target;
  };
  const Case cases[] = {
      {"<link rel=\"icon\" href=\"//127.0.0.2/icons/a.ico\">", "127.0.0.2", "/icons/a.ico"},
      {"<link rel=\"icon\" href=\"http://localhost/b.ico\">", "localhost", "/b.ico"},
      {"<link rel=\"icon\" href=\"https://127.0.0.3/c.ico\">", "127.0.0.3", "/c.ico"},
      {"<link rel=\"icon\" href=\"img/d.ico\">", "127.0.0.1", "/img/d.ico"},
      {"<link type=\"image/png\" rel=\"icon\" href=\"/e.ico\">", "127.0.0.1", "/e.ico"},
      {"<link rel=\"icon\" href=\"/f g.ico\r\nHost: evil.test\">", "127.0.0.1", "/f%20g.ico%0D%0AHost:%20evil.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string link = c.link;
    Serve([link](const Request& r) {
      if (r.Target() == "/favicon.ico") return NotFound();
      if (r.Target() == "/") return Page("<title>t</title>" + link);
      // Whatever else is asked for gets the icon, so a wrong host or path shows in the checks on
      // the third request and not as a failed load.
      return Icon();
    });
    Report report = LoadOne("127.0.0.1");
    EXPECT_TRUE(report.loaded);
    std::vector<Request> requests = server_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].Host(), c.host);
    // A Target ends at the next space, so "/f g.ico" sent unescaped would read as "/f" here. The
    // blank and the line break of the last case have to arrive as %20 and %0D%0A.
    EXPECT_EQ(requests[2].Target(), c.target);
    EXPECT_EQ(requests[2].text.find("\r\nHost: "), requests[2].text.rfind("\r\nHost: ")) << "one Host line only";
  }
}

TEST_F(WebIconLoaderTest, PagesWithoutAUsableIconLinkFail) {
  RUN_IN_LOOPBACK_NAMESPACE();
  const std::vector<std::pair<const char*, Reply>> pages = {
      {"no link", Page("<link rel=\"stylesheet\" href=\"/s.css\">")},
      {"rel in single quotes", Page("<link rel='icon' href='/i.ico'>")},
      {"other scheme", Page("<link rel=\"icon\" href=\"data:image/png;base64,AAAA\">")},
      {"no href", Page("<link rel=\"icon\">")},
      {"link after the head",
       Response("200 OK", "Content-Type: text/html\r\n",
                "<html><head><title>t</title></head><body><link rel=\"icon\" href=\"/i.ico\"></body></html>")},
      {"server error", Response("500 Internal Server Error", "", "")},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.first);
    const Reply reply = page.second;
    // The favicon is missing in every case, which is what makes the loader turn to the page.
    Serve([reply](const Request& r) { return r.Target() == "/" ? reply : NotFound(); });
    Report report = LoadOne("127.0.0.1");
    EXPECT_FALSE(report.loaded);
    EXPECT_EQ(report.reason, 0);
    // Two requests and no third: none of these pages may make the loader ask for an icon.
    EXPECT_EQ(Targets(server_->requests()), (std::vector<std::string>{"/favicon.ico", "/"}));
  }
}

TEST_F(WebIconLoaderTest, RedirectsAreFollowedToWhatTheyName) {
  RUN_IN_LOOPBACK_NAMESPACE();
  Serve([](const Request& r) {
    if (r.localAddress == "127.0.0.1" && r.Target() == "/favicon.ico") return Redirect("http://127.0.0.2/favicon.ico");
    if (r.localAddress == "127.0.0.2" && r.Target() == "/favicon.ico") return Redirect("/icons/moved.ico");
    if (r.localAddress == "127.0.0.2" && r.Target() == "/icons/moved.ico") return Icon();
    return NotFound();
  });
  Report report = LoadOne("127.0.0.1");
  EXPECT_TRUE(report.loaded);
  // The report carries the address the caller gave, whatever host the icon came from in the end.
  EXPECT_EQ(report.address, "127.0.0.1");
  std::vector<Request> requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].localAddress, "127.0.0.2");
  EXPECT_EQ(requests[1].Host(), "127.0.0.2");
  EXPECT_EQ(requests[2].Host(), "127.0.0.2");
  EXPECT_EQ(requests[2].Target(), "/icons/moved.ico");
}

TEST_F(WebIconLoaderTest, ARedirectedPageLooksForTheFaviconOnTheNewHost) {
  RUN_IN_LOOPBACK_NAMESPACE();
  Serve([](const Request& r) {
    if (r.localAddress == "127.0.0.1") {
      // The loader gets a 404 for the favicon, asks for "/" and is sent to 127.0.0.5. It then asks
      // that host for /favicon.ico and not for /welcome.html, which makes three requests in all.
      return r.Target() == "/" ? Redirect("http://127.0.0.5/welcome.html") : NotFound();
    }
    return r.Target() == "/favicon.ico" ? Icon() : NotFound();
  });
  Report report = LoadOne("127.0.0.1");
  EXPECT_TRUE(report.loaded);
  std::vector<Request> requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].localAddress, "127.0.0.5");
  EXPECT_EQ(requests[2].Target(), "/favicon.ico");
}

TEST_F(WebIconLoaderTest, RedirectWithoutAUsableLocationFails) {
  RUN_IN_LOOPBACK_NAMESPACE();
  for (const char* headers : {"", "Location:\r\n", "Location: ftp://127.0.0.1/x\r\n"}) {
    SCOPED_TRACE(headers);
    const std::string extra = headers;
    // The body holds a line that looks like a usable Location, so a search that ran past the blank
    // line would follow it and make a second request.
    Serve([extra](const Request&) { return Response("302 Found", extra, "Location: http://127.0.0.2/\r\n"); });
    Report report = LoadOne("127.0.0.1");
    EXPECT_FALSE(report.loaded);
    EXPECT_EQ(report.reason, 0);
    // A redirect that leads nowhere ends the load; the page is not tried after it.
    EXPECT_EQ(server_->requests().size(), 1u);
  }
}

TEST_F(WebIconLoaderTest, RedirectLoopEndsWithTheEighthRequestOfTheChain) {
  RUN_IN_LOOPBACK_NAMESPACE();
  Serve([](const Request&) { return Redirect("http://127.0.0.1/favicon.ico"); });
  Report report = LoadOne("127.0.0.1");
  EXPECT_FALSE(report.loaded);
  EXPECT_EQ(report.reason, 3);
  // The first request and six followed redirects make seven; the seventh answer asks for an eighth
  // request, and the loader gives up instead of sending it.
  EXPECT_EQ(server_->requests().size(), 7u);
}

TEST_F(WebIconLoaderTest, HostsThatCannotBeReachedFail) {
  RUN_IN_LOOPBACK_NAMESPACE();
  Serve([](const Request&) { return Icon(); });
  // One name that does not resolve, as .invalid is reserved for that, and three addresses that
  // give no valid host: one with a blank, one with a port and one with nothing after the scheme.
  // All share reason 1.
  for (const char* address : {"no-such-host.invalid", "a b", "127.0.0.1:8080", "http://"}) {
    loader_->LoadWebIcon(address);
  }
  loader_->LoadWebIcon("");  // dropped without a report
  std::vector<Report> reports = listener_->WaitFor(4);
  ASSERT_EQ(reports.size(), 4u);
  for (const Report& report : reports) EXPECT_EQ(report.reason, 1) << report.address;
  EXPECT_TRUE(server_->requests().empty());

  // Changed only after the first four reports are in, so it affects no request but the next. The
  // host is now fine and only the connection fails, which has a code of its own.
  loader_->SetPortForTesting(testing_peer::ClosedPort());
  loader_->LoadWebIcon("127.0.0.1");
  reports = listener_->WaitFor(5);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[4].reason, 2);
  // A report that must not come gives nothing to wait for, so a short pause leaves a stray one
  // time to arrive.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(listener_->reports().size(), 5u) << "the empty address must stay unreported";
}

TEST_F(WebIconLoaderTest, BrokenAnswersFailWithCode4) {
  RUN_IN_LOOPBACK_NAMESPACE();
  std::vector<Reply> replies;
  Reply truncated = Icon();
  // Content-Length still announces 26 bytes, but only 21 are sent before the connection closes.
  truncated.bytes.resize(truncated.bytes.size() - 5);
  replies.push_back(truncated);
  Reply unframed;
  // With neither a Content-Length nor chunks, only the close marks the end of the body, and the
  // loader must not take that for a complete icon.
  unframed.bytes = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n" + kIcon;
  replies.push_back(unframed);
  Reply badChunk;
  // "xyz" stands where the hexadecimal size of the chunk belongs.
  badChunk.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\nabc\r\n0\r\n\r\n";
  replies.push_back(badChunk);
  // No bytes at all: the server reads the request and closes the connection.
  Reply empty;
  replies.push_back(empty);
  Serve([replies](const Request& r) {
    size_t index = static_cast<size_t>(std::stoi(r.localAddress.substr(r.localAddress.rfind('.') + 1)) - 1);
    return index < replies.size() ? replies[index] : Chunked("200 OK", "Content-Type: image/x-icon\r\n", {"ab", "cd"});
  });
  for (size_t i = 0; i <= replies.size(); ++i) loader_->LoadWebIcon("127.0.0." + std::to_string(i + 1));
  std::vector<Report> reports = listener_->WaitFor(replies.size() + 1);
  ASSERT_EQ(reports.size(), replies.size() + 1);
  for (size_t i = 0; i < replies.size(); ++i) {
    EXPECT_FALSE(reports[i].loaded) << i;
    EXPECT_EQ(reports[i].reason, 4) << i;
  }
  EXPECT_TRUE(reports.back().loaded);
  EXPECT_EQ(reports.back().icon, "abcd");
}

TEST_F(WebIconLoaderTest, AServerThatStallsTimesOut) {
  RUN_IN_LOOPBACK_NAMESPACE();
  Serve(
      [](const Request& r) {
        Reply stall;
        // The server keeps the connection until the client closes it, so the next request is
        // served only once the loader has given up on this one.
        stall.after = Reply::kHoldOpen;
        if (r.localAddress == "127.0.0.1") return stall;  // says nothing at all
        if (r.localAddress == "127.0.0.2") {
          stall.bytes = Icon().bytes.substr(0, 60);  // stops inside the body
          return stall;
        }
        return Icon();
      },
      300);
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) loader_->LoadWebIcon(address);
  // The second stall is under way (its time set when it began): the request behind it gets
  // all the time a slow machine may need, so that only the stalls can run out of theirs.
  ASSERT_TRUE(server_->WaitForRequests(2));
  loader_->SetExchangeTimeoutForTesting(test_support::kGenerousWaitMs);
  loader_->LoadWebIcon("127.0.0.3");
  std::vector<Report> reports = listener_->WaitFor(3);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].reason, 4);
  EXPECT_EQ(reports[1].reason, 4);
  EXPECT_TRUE(reports[2].loaded) << "a stalled server must not hold up the next request";
}

TEST_F(WebIconLoaderTest, DestroyingTheLoaderBreaksOffTheExchangeAndReportsNothingMore) {
  RUN_IN_LOOPBACK_NAMESPACE();
  Serve(
      [](const Request&) {
        Reply stall;
        stall.after = Reply::kHoldOpen;
        return stall;
      },
      kNever);
  for (int i = 0; i < 20; ++i) loader_->LoadWebIcon("127.0.0.1");
  // Makes sure an exchange is under way; a loader destroyed earlier might not have connected yet,
  // and nothing would be broken off.
  ASSERT_TRUE(server_->WaitForRequests(1));
  // The exchange's own time cannot run out meanwhile: only the loader's end can break it off.
  std::atomic<bool> destroyed{false};
  // Destroyed on a second thread so that a loader that hangs fails the test instead of blocking
  // it. This thread must leave loader_ alone until the join.
  std::thread destroyer([&] {
    loader_.reset();
    destroyed = true;
  });
  if (!test_support::WaitUntil([&] { return destroyed.load(); })) {
    ADD_FAILURE() << "the loader waited for the exchange";
    server_.reset();  // ends the exchange, so that the loader can go
  }
  destroyer.join();
  // The listener was still set when the loader went, so an empty list means that neither the
  // broken exchange nor the 19 requests behind it were reported.
  EXPECT_TRUE(listener_->reports().empty());
  // The server is already gone if it had to be stopped to free the loader.
  if (server_) {
    EXPECT_EQ(server_->requests().size(), 1u) << "queued requests are discarded";
  }
}

// A loader that never got a request has no thread, so its end waits for nothing.
TEST_F(WebIconLoaderTest, AnIdleLoaderStartsNoThreadAndEndsAtOnce) {
  RUN_IN_LOOPBACK_NAMESPACE();
  const int before = test_support::ProcessThreadCount();
  // The test's own thread counts, so zero or less would mean that the count failed, and the
  // comparisons below would prove nothing.
  ASSERT_GT(before, 0);
  {
    WebIconLoader idle(kInstance);
    // Setting and clearing a listener must not start the thread either; only a request may.
    idle.SetIconListener(listener_.get());
    idle.SetIconListener(nullptr);
    EXPECT_EQ(test_support::ProcessThreadCount(), before);
  }
  EXPECT_EQ(test_support::ProcessThreadCount(), before);
}

TEST_F(WebIconLoaderTest, WithoutAListenerResultsAreDropped) {
  RUN_IN_LOOPBACK_NAMESPACE();
  // The second request is answered only once the listener is back.
  auto listening = std::make_shared<testing_wait::Signal>();
  Serve([listening](const Request& r) {
    // The server records a request before it calls the script, so the test can see the second one
    // arrive while its answer is held back here.
    if (r.localAddress == "127.0.0.2") listening->WaitFor();
    return Icon();
  });
  loader_->SetIconListener(nullptr);
  loader_->LoadWebIcon("127.0.0.1");
  loader_->LoadWebIcon("127.0.0.2");
  // Requests are taken in turn: once the second has reached the server, the first is over.
  ASSERT_TRUE(server_->WaitForRequests(2));
  loader_->SetIconListener(listener_.get());
  // Raised only after the listener is set; the other way round, the second result could come while
  // there is still none and be dropped.
  listening->Raise();
  std::vector<Report> reports = listener_->WaitFor(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].loaded);
  // The single report has to be the second one: the first result is gone for good and not kept for
  // a listener set later.
  EXPECT_EQ(reports[0].address, "127.0.0.2");
}

}  // namespace
