// A hostile student (one of the demo class, made to flood the console with help requests of
// 4 KB in bursts) against the host program on loopback, with a page that reads and one that
// reads nothing: no page is closed, the flood holds back no other student's change, what the
// flood costs a page is bounded by the page's reading, not by what the student sends, and the
// page that read nothing is told the class as it is once it reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "demo/classroom.h"
#include "host/web/host_program.h"
#include "host/web/page_view.h"
#include "host/web/web_client.h"
#include "support/loopback_namespace.h"

namespace {

using web_test::HostProgram;
using web_test::PageView;

bool Settle(web_test::Page& page, PageView* view, const std::string& n) {
  return page.Send("echo:" + n) && web_test::ReadInto(page, view, [&] { return view->echo == n; });
}

TEST(HostProgramHostileStudent, AFloodOfHelpRequestsClosesNoPageAndHoldsBackNoOtherStudent) {
  RUN_IN_LOOPBACK_NAMESPACE();
  demo::Options options;
  options.seed = 1;
  options.hostile.students = 1;
  options.hostile.helpBurst = 5000;
  options.hostile.helpBytes = 4096;
  options.hostile.helpEveryMs = 2000;
  std::string error;
  std::unique_ptr<demo::Classroom> classroom = demo::Classroom::Start(3, options, &error);
  ASSERT_TRUE(classroom) << error;

  HostProgram host;
  ASSERT_TRUE(host.ready());
  web_test::Page reader, frozen;
  ASSERT_TRUE(reader.Open(host.port(), host.token(), host.origin()));
  web_test::Page::Upgrade upgrade;
  upgrade.bearer = host.token();
  upgrade.origin = host.origin();
  upgrade.receiveBuffer = 4096;
  ASSERT_TRUE(frozen.Open(host.port(), upgrade));

  PageView view;
  for (uint16_t port : classroom->Ports()) ASSERT_TRUE(reader.Send("connectClient:127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(web_test::ReadInto(reader, &view, [&] { return view.Count("connected") == 3; }));
  const Json::Value* flooder = view.TileOf(65536);
  ASSERT_NE(flooder, nullptr);
  const std::string key = (*flooder)["Key"].asString();

  // While the bursts come, another student is locked and unlocked: each change reaches the
  // page, however many help requests come meanwhile.
  size_t flooderTold = 0;
  const auto count = [&](const std::string& message) {
    if (message.find("\"Key\":\"" + key + "\"") != std::string::npos) ++flooderTold;
  };
  std::string message;
  for (int round = 0; round < 6; ++round) {
    const bool lock = round % 2 == 0;
    ASSERT_TRUE(reader.Send(std::string(lock ? "lockClient" : "unlockClient") + ":65537"));
    while (!(view.TileOf(65537) != nullptr && (*view.TileOf(65537))["Locked"].asBool() == lock)) {
      ASSERT_TRUE(reader.Read(&message)) << "the page was closed: " << reader.close_code();
      count(message);
      view.Apply(message);
    }
  }
  // Until the host has taken in two bursts of the flood.
  while (view.TileOf(65536) == nullptr || (*view.TileOf(65536))["Help"]["Seq"].asInt64() < 10000) {
    ASSERT_TRUE(reader.Read(&message)) << "the page was closed: " << reader.close_code();
    count(message);
    view.Apply(message);
  }
  const int64_t taken = (*view.TileOf(65536))["Help"]["Seq"].asInt64();
  EXPECT_GT((*view.TileOf(65536))["Help"]["Message"].asString().size(), 1000u) << "the request, whole";
  std::printf("the reading page was told of the flooding student %zu times for %lld help requests\n", flooderTold,
              static_cast<long long>(taken));

  // The page that read nothing is still open, and told the class as it is now. Each help
  // request replaced the one before that still waited: what it is told of the flooder is
  // bounded by what its connection held, not by what the student sent.
  ASSERT_TRUE(Settle(reader, &view, "reader"));
  PageView late;
  size_t frozenTold = 0;
  frozen.SetReadLimit(60000);
  ASSERT_TRUE(frozen.Send("echo:frozen"));
  while (late.echo != "frozen") {
    ASSERT_TRUE(frozen.Read(&message)) << "closed " << frozen.close_code();
    if (message.find("\"Key\":\"" + key + "\"") != std::string::npos) ++frozenTold;
    if (!message.empty() && message[0] == '{') late.Apply(message);
  }
  EXPECT_LT(frozenTold * 10, static_cast<size_t>(taken)) << frozenTold << " messages for " << taken << " requests";
  std::printf("the page that read nothing was told of it %zu times\n", frozenTold);
  EXPECT_NE(late.TileOf(65536), nullptr);
  EXPECT_EQ(late.tiles.size(), 3u);
  EXPECT_EQ(view.strange + late.strange, 0u);
}

}  // namespace
