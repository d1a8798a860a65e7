// The host program's pictures with a real simulated student on loopback: a page that
// asked for them gets them as binary messages, a page that asked for none gets none, and
// once the last page that asked goes, the student is told to stop.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "demo/classroom.h"
#include "host/web/host_program.h"
#include "host/web/raw_page.h"
#include "support/loopback_namespace.h"
#include "support/wait_until.h"

namespace {

using test_support::WaitUntil;
using web_test::HostProgram;
using web_test::Message;
using web_test::RawPage;

// The next picture, skipping text messages.
bool NextPicture(RawPage& page, Message* picture) {
  while (page.Read(picture)) {
    if (picture->binary) return true;
  }
  return false;
}

TEST(HostProgramPictures, OnlyAPageThatAskedGetsPicturesAndTheStudentStopsOnceItGoes) {
  RUN_IN_LOOPBACK_NAMESPACE();
  std::string error;
  std::unique_ptr<demo::Classroom> classroom = demo::Classroom::Start(1, &error, 1);
  ASSERT_TRUE(classroom) << error;
  std::mutex lock;
  std::vector<std::string> asked;  // what the student was asked, in words
  classroom->SetObserver([&](const demo::Received& received) {
    std::lock_guard<std::mutex> guard(lock);
    if (received.what == "thumbnail") asked.push_back(received.text);
  });
  auto last_asked = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return asked.empty() ? std::string() : asked.back();
  };

  HostProgram host;
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.port();
  const std::string token = host.token();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  RawPage asking, other;
  std::vector<Message> pictures;
  ASSERT_TRUE(asking.Open(port, token, origin));
  ASSERT_TRUE(asking.PicturesUntil("{\"Host\":\"ready\"}", &pictures));
  ASSERT_TRUE(asking.Send("connectClient:127.0.0.1:" + std::to_string(classroom->Ports()[0])));
  ASSERT_TRUE(asking.PicturesUntil("\"State\":\"connected\"", &pictures));
  ASSERT_TRUE(asking.Send("setThumbnail:65536:160:100:1000"));
  Message picture;
  ASSERT_TRUE(NextPicture(asking, &picture));
  EXPECT_EQ(picture.bytes[0], 1);
  EXPECT_EQ(picture.bytes[1], 1) << "RGB565 rows";
  EXPECT_EQ(picture.Session(), 65536u);
  EXPECT_EQ(picture.Width(), 160u);
  EXPECT_EQ(picture.Height(), 100u);
  EXPECT_EQ(picture.bytes.size(), 12u + 160u * 100u * 2u);
  EXPECT_EQ(last_asked(), "160x100 every 1 s");

  // A second page that asks for nothing, while the first one's pictures come.
  ASSERT_TRUE(other.Open(port, token, origin));
  ASSERT_TRUE(other.PicturesUntil("{\"Host\":\"ready\"}", &pictures));
  for (int more = 0; more < 2; ++more) ASSERT_TRUE(NextPicture(asking, &picture));

  // The page that asked goes: the student is told to stop, after a short grace.
  asking.Close();
  EXPECT_TRUE(WaitUntil([&] { return last_asked() == "off"; }, 3 * test_support::kGenerousWaitMs));
  ASSERT_TRUE(other.Send("createChat:0:done"));
  ASSERT_TRUE(other.PicturesUntil("{\"Host\":\"chat\"", &pictures));
  EXPECT_TRUE(pictures.empty()) << "the page that asked for nothing got " << pictures.size() << " pictures";
}

}  // namespace
