// Pictures on the web road, through the console's web server on loopback with a stand-in
// for the engine: each page gets, as binary messages, the pictures it asked for and no
// others, and each student is asked for what the pages want together.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "host/web/raw_page.h"
#include "host/web/server_fixture.h"
#include "host/web/web_server.h"
#include "plugin/page/QLWebmessage.h"
#include "support/wait_until.h"

namespace {

using host::web::Server;
using host::web::ServerOptions;
using host::web::SharedText;
using test_support::WaitUntil;
using web_test::Message;
using web_test::RawPage;

SharedText Text(const std::string& text) { return std::make_shared<const std::string>(text); }

pp::MessageKey About(uint32_t id, bool replaceable = false) {
  pp::MessageKey key;
  key.about = id;
  key.replaceable = replaceable;
  return key;
}

// A picture of `id` as the engine posts it: 2 x 1 pixels, both `pixel`.
std::string PictureEvent(uint32_t id, uint16_t pixel) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(pixel), static_cast<unsigned char>(pixel >> 8),
                                  static_cast<unsigned char>(pixel), static_cast<unsigned char>(pixel >> 8)};
  return QLWebMessage::GetImageMessage(6, static_cast<int>(id), 2, 1, bytes, sizeof(bytes));
}

class PicturePagesTest : public web_test::ServerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Listen(ServerOptions(), kToken));
    port_ = server_->port();
    server_->SetCommandRunner([this](const std::string& text) {
      std::lock_guard<std::mutex> guard(lock_);
      commands_.push_back(text);
    });
    RunLoop();
    for (uint32_t id : {65536u, 65537u, kMarking}) {
      server_->Post(Text("{\"NC\":\"1\",\"ID\":\"" + std::to_string(id) +
                         "\",\"Data\":\"{\\\"ipAddress\\\":\\\"10.0.0." + std::to_string(id - 65530) +
                         ":5405\\\"}\"}"),
                    About(id));
      server_->Post(Text("{\"NC\":\"4\",\"ID\":\"" + std::to_string(id) + "\",\"Data\":{}}"), About(id));
    }
  }

  bool OpenPage(RawPage* page) {
    std::vector<Message> pictures;
    return page->Open(port_, kToken, "http://127.0.0.1:" + std::to_string(port_)) &&
           page->PicturesUntil("{\"Host\":\"ready\"}", &pictures) && pictures.empty();
  }

  // A message to every page, posted after everything before it has been handed on: a hand
  // raised by a student whose pictures no page asks for, saying `name`.
  void Marker(const std::string& name) {
    OnServer([] {});
    server_->Post(Text("{\"NC\":\"80\",\"ID\":\"" + std::to_string(kMarking) +
                       "\",\"Data\":{\"Name\":\"\",\"Message\":\"" + name + "\"}}"),
                  About(kMarking));
  }
  static constexpr uint32_t kMarking = 65539;

  void Picture(uint32_t id, uint16_t pixel) { server_->Post(Text(PictureEvent(id, pixel)), About(id, true)); }

  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
  }
  bool Ran(const std::string& command) {
    const std::vector<std::string> all = Commands();
    return std::find(all.begin(), all.end(), command) != all.end();
  }

  const std::string kToken = "00112233445566778899aabbccddeeff";
  uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<std::string> commands_;
};

TEST_F(PicturePagesTest, EachPageGetsTheBinaryPicturesItAskedForAndNoOthers) {
  RawPage first, second, none;
  ASSERT_TRUE(OpenPage(&first));
  ASSERT_TRUE(OpenPage(&second));
  ASSERT_TRUE(OpenPage(&none));
  ASSERT_TRUE(first.Send("setThumbnail:65536:240:150:1000"));
  ASSERT_TRUE(second.Send("setThumbnail:65537:960:600:500"));
  ASSERT_TRUE(WaitUntil([&] { return Commands().size() == 2; }));
  EXPECT_EQ(Commands(), (std::vector<std::string>{"setThumbnail:65536:240:150:1000", "setThumbnail:65537:960:600:500"}));

  for (uint16_t pixel = 1; pixel <= 3; ++pixel) {
    Picture(65536, pixel);
    Picture(65537, 0x100 + pixel);
  }
  Marker("sent");
  struct Expected {
    RawPage* page;
    uint32_t session;
  } pages[] = {{&first, 65536}, {&second, 65537}, {&none, 0}};
  for (const Expected& e : pages) {
    std::vector<Message> pictures;
    ASSERT_TRUE(e.page->PicturesUntil("\"Message\":\"sent\"", &pictures));
    if (e.session == 0) {
      EXPECT_TRUE(pictures.empty()) << "a page that asked for nothing gets nothing";
      continue;
    }
    // A newer picture may take an older one's place while it waits; the last one comes.
    Message message;
    while (pictures.empty() || pictures.back().Pixel() != (e.session == 65536 ? 3u : 0x103u)) {
      ASSERT_TRUE(e.page->Read(&message));
      if (message.binary) pictures.push_back(message);
    }
    for (const Message& picture : pictures) {
      EXPECT_EQ(picture.bytes[0], 1);
      EXPECT_EQ(picture.Session(), e.session);
    }
  }
  // The wishes are each page's own: no other page hears of them.
  Marker("again");
  Message message;
  while (none.Read(&message) && message.bytes.find("again") == std::string::npos) {
    EXPECT_FALSE(message.binary);
    EXPECT_EQ(message.bytes.find("setThumbnail"), std::string::npos) << message.bytes;
  }
}

TEST_F(PicturePagesTest, APageThatAsksGetsTheNewestPictureAtOnceAndNoneBefore) {
  Picture(65536, 1);
  Picture(65536, 2);
  RawPage page;
  ASSERT_TRUE(OpenPage(&page)) << "the snapshot holds no picture";
  Marker("before");
  std::vector<Message> pictures;
  ASSERT_TRUE(page.PicturesUntil("\"Message\":\"before\"", &pictures));
  EXPECT_TRUE(pictures.empty());

  ASSERT_TRUE(page.Send("setThumbnail:65536:240:150:1000"));
  Message message;
  ASSERT_TRUE(page.Read(&message));
  ASSERT_TRUE(message.binary);
  EXPECT_EQ(message.Session(), 65536u);
  EXPECT_EQ(message.Pixel(), 2u) << "the newest";
  Picture(65536, 3);
  ASSERT_TRUE(page.Read(&message));
  EXPECT_EQ(message.Pixel(), 3u) << "then the live ones";
}

TEST_F(PicturePagesTest, EachStudentIsAskedForTheLargestAnyPageWantsAndOffOnceNoneDoes) {
  RawPage small, large, other;
  ASSERT_TRUE(OpenPage(&small));
  ASSERT_TRUE(OpenPage(&large));
  ASSERT_TRUE(OpenPage(&other));
  ASSERT_TRUE(small.Send("setThumbnail:65536:240:150:1000"));
  ASSERT_TRUE(WaitUntil([&] { return Ran("setThumbnail:65536:240:150:1000"); }));
  ASSERT_TRUE(large.Send("setThumbnail:65536:960:600:500"));
  ASSERT_TRUE(WaitUntil([&] { return Ran("setThumbnail:65536:960:600:500"); }));
  // The page that asked for less gets the larger picture too.
  Picture(65536, 7);
  Message message;
  ASSERT_TRUE(small.Read(&message));
  EXPECT_TRUE(message.binary && message.Pixel() == 7u);

  // The large one goes (a reload would come back within the grace): back to the small
  // size once it is over; then the small one goes, and the student is asked off.
  large.Close();
  EXPECT_TRUE(WaitUntil([&] { return Commands().back() == "setThumbnail:65536:240:150:1000"; }));
  small.Close();
  EXPECT_TRUE(WaitUntil([&] { return Commands().back() == "setThumbnailOff:65536"; }));
  EXPECT_EQ(Commands().size(), 4u) << "nothing else was asked";
  std::vector<Message> pictures;
  Marker("end");
  ASSERT_TRUE(other.PicturesUntil("\"Message\":\"end\"", &pictures));
  EXPECT_TRUE(pictures.empty()) << "the page that asked for nothing got nothing all along";
}

TEST_F(PicturePagesTest, ASessionThatEndsIsForgottenAndAStudentThatReconnectsIsAskedAgain) {
  RawPage page;
  ASSERT_TRUE(OpenPage(&page));
  ASSERT_TRUE(page.Send("setThumbnail:65536:240:150:1000"));
  ASSERT_TRUE(page.Send("setThumbnail:65537:240:150:1000"));
  ASSERT_TRUE(WaitUntil([&] { return Commands().size() == 2; }));
  server_->Post(Text("{\"NC\":\"4\",\"ID\":\"65536\",\"Data\":{}}"), About(65536));
  ASSERT_TRUE(WaitUntil([&] { return Commands().size() == 3; }));
  EXPECT_EQ(Commands().back(), "setThumbnail:65536:240:150:1000");

  pp::MessageKey end = About(65537);
  end.ends = true;
  server_->Post(Text("{\"NC\":\"100\",\"ID\":\"65537\",\"Data\":{}}"), end);
  Picture(65537, 1);  // after its end: nothing
  ASSERT_TRUE(page.Send("setThumbnail:65537:960:600:500"));  // an ended session: nothing
  // A browse session ends with its list, whatever its key says.
  server_->Post(Text("{\"NC\":\"1\",\"ID\":\"65538\",\"Data\":\"10.0.0.1\"}"), About(65538));
  server_->Post(Text("{\"NC\":\"60\",\"ID\":\"65538\",\"Data\":\"\"}"), About(65538));
  ASSERT_TRUE(page.Send("setThumbnail:65538:960:600:500"));
  Picture(65536, 2);
  Message message;
  ASSERT_TRUE(page.Read(&message));
  while (!message.binary) ASSERT_TRUE(page.Read(&message));
  EXPECT_EQ(message.Session(), 65536u);
  EXPECT_EQ(message.Pixel(), 2u);
  page.Close();
  // Only the live student is asked off.
  EXPECT_TRUE(WaitUntil([&] { return Commands().back() == "setThumbnailOff:65536"; }));
  EXPECT_EQ(Commands().size(), 4u);
}

}  // namespace
