// What the page hears when every id of a kind is in use, and that closing one makes room.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/chat/chats.h"
#include "nc_korvath/node/nodes.h"
#include "nc_korvath/survey/surveys.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/QLNaclThread.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "support/student_peer.h"

namespace controller_test {
namespace {

using student_peer::StudentPeer;

class ControllerIdsTest : public ControllerTest {};

TEST_F(ControllerIdsTest, WhenEveryIdOfAKindIsInUseTheCreateIsAnsweredWithIdZeroUntilOneCloses) {
  Start();
  StudentPeer peer;
  const std::string connect = "connectClient:127.0.0.1:" + std::to_string(peer.port());
  struct Case {
    std::string create;
    int createdNc;    // what announces a new one
    int exhaustedNc;  // what says none was made, with "ID" "0"
    std::string exhaustedData;
    std::string close;
    std::function<bool(int)> gone;
  } cases[] = {
      {"createChat:0:lesson", 20, 20, "", "closeChat:",
       [](int id) { return !RAZivavIzevevazid::chats()->getChat(static_cast<korvath::ChatToken>(id)); }},
      {"createSurvey:0:question", 40, 40, "", "closeSurvey:",
       [](int id) { return !RAZivavIzevevazid::surveys()->getSurvey(static_cast<korvath::SurveyToken>(id)); }},
      {connect, 1, 3, "-10", "closeSession:",
       [this](int id) {
         ConnectTokenInfo info;
         return !controller().m_sessionManager->FindSession(id) &&
                !QLNaclThreadFactory::m_pThreadManager->TokenInfo(id, &info);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    size_t from = browser_.posts().size();
    Send(c.create);
    Event created;
    ASSERT_TRUE(browser_.WaitForNc(c.createdNc, &created, from));
    ASSERT_NE(created.id, 0);
    if (c.createdNc == 1) {
      ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 4; }, nullptr, from));
    }
    FreeIdsHeld held(static_cast<unsigned>(created.id) >> 16);

    from = browser_.posts().size();
    Send(c.create);
    Event refused;
    ASSERT_TRUE(browser_.WaitForNc(c.exhaustedNc, &refused, from));
    EXPECT_EQ(refused.id, 0);
    EXPECT_EQ(refused.value.get("Data", "").asString(), c.exhaustedData);
    if (c.exhaustedData.empty()) {
      EXPECT_EQ(refused.text, "{\"NC\":\"" + std::to_string(c.exhaustedNc) + "\",\"ID\":\"0\"}");
    }

    Send(c.close + std::to_string(created.id));
    ASSERT_TRUE(test_support::WaitUntil([&] { return c.gone(created.id); }));
    from = browser_.posts().size();
    Send(c.create);
    Event again;
    ASSERT_TRUE(browser_.WaitForNc(c.createdNc, &again, from));
    EXPECT_EQ(again.id, created.id);
    if (c.createdNc == 1) {
      ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 4; }, nullptr, from));
    }
    Send(c.close + std::to_string(again.id));
    ASSERT_TRUE(test_support::WaitUntil([&] { return c.gone(again.id); }));
  }
}

// Each session makes a record of its student machine, and gives it back when it ends: with
// only three record numbers free, sessions that fail to connect and sessions the page
// closes after the handshake go on connecting (or failing) with their own codes, where the
// fourth used to fail at once with -106, no connect tried.
TEST_F(ControllerIdsTest, SessionsThatEndGiveTheirMachineRecordBack) {
  Start();
  boost::shared_ptr<korvath::CNodes> nodes =
      boost::dynamic_pointer_cast<korvath::CNodes>(korvath::core::getFunction("Nodes"));
  ASSERT_TRUE(nodes);
  FreeIdsHeld records(nodes->tokenCategory());
  for (int i = 0; i < 3; ++i) records.GiveOneBack();
  int closedPort = 0;
  {
    StudentPeer gone;
    closedPort = gone.port();
  }
  StudentPeer peer;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const bool refused = i % 2 == 0;
    const size_t from = browser_.posts().size();
    Send("connectClient:127.0.0.1:" + std::to_string(refused ? closedPort : peer.port()));
    Event created;
    ASSERT_TRUE(browser_.WaitForNc(1, &created, from));
    Event outcome;
    ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.id == created.id && e.nc != 1; }, &outcome,
                                      from));
    if (refused) {
      EXPECT_EQ(outcome.nc, 3);
      EXPECT_EQ(outcome.value["Data"].asString(), "-102");
      continue;
    }
    EXPECT_EQ(outcome.nc, 4) << outcome.text;
    Send("closeSession:" + std::to_string(created.id));
    ASSERT_TRUE(test_support::WaitUntil([&] { return !controller().m_sessionManager->FindSession(created.id); }));
  }
}

// A close gives its id back before the page's next command: with every id of the kind in
// use and the connection threads held, the create right after the close gets that id. The
// chat line queued before the close still reaches the old chat's member, and then its close.
TEST_F(ControllerIdsTest, TheCreateRightAfterACloseGetsItsId) {
  Start();
  StudentPeer peer;
  const size_t connecting = browser_.posts().size();
  Send("connectClient:127.0.0.1:" + std::to_string(peer.port()));
  Event session;
  ASSERT_TRUE(browser_.WaitForNc(1, &session, connecting));
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 4; }, nullptr, connecting));
  const struct {
    std::string create;
    int createdNc;
    std::string close;
  } cases[] = {{"createChat:0:lesson", 20, "closeChat:"}, {"createSurvey:0:question", 40, "closeSurvey:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.create);
    size_t from = browser_.posts().size();
    Send(c.create);
    Event created;
    ASSERT_TRUE(browser_.WaitForNc(c.createdNc, &created, from));
    const std::string id = std::to_string(created.id);
    const bool chat = c.createdNc == 20;
    if (chat) {
      Send("inviteToChat:" + id + ":" + std::to_string(session.id));
      ASSERT_TRUE(peer.WaitForPacket([](const student_peer::Bytes& p) {
        return student_peer::U16(p, 0) == 0x0082 && (student_peer::U32(p, 6) & 0xFF) == 1;
      }));
    }
    std::unique_ptr<FreeIdsHeld> ids(new FreeIdsHeld(static_cast<unsigned>(created.id) >> 16));
    from = browser_.posts().size();
    const size_t packets = peer.packets().size();
    {
      ConnectionThreadsHeld held;
      if (chat) Send("sendChat:" + id + ":last words");
      Send(c.close + id);
      Send(c.create);
      Event again;
      ASSERT_TRUE(browser_.WaitForNc(c.createdNc, &again, from));
      EXPECT_EQ(again.id, created.id);
    }
    if (chat) {
      // The line, then the old chat's close (subtype 5), in that order.
      const int line = peer.WaitForPacketFrom(packets, [](const student_peer::Bytes& p) {
        return student_peer::Contains(p, "last words");
      });
      ASSERT_GE(line, 0);
      EXPECT_GE(peer.WaitForPacketFrom(static_cast<size_t>(line), [](const student_peer::Bytes& p) {
        return student_peer::U16(p, 0) == 0x0082 && (student_peer::U32(p, 6) & 0xFF) == 5;
      }), 0);
    }
    ids.reset();
    Send(c.close + id);
  }
}

}  // namespace
}  // namespace controller_test
