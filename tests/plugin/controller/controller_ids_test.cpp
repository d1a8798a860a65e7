// What the page hears when every id of a kind is in use, and that closing one makes room.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/chat/chats.h"
#include "nc_korvath/survey/surveys.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/QLNaclThread.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "support/student_peer.h"

namespace controller_test {
namespace {

using student_peer::StudentPeer;

class ControllerIdsTest : public ControllerTest {
 protected:
  // Holds every number of `category` not yet held, as live objects would.
  void HoldTheRest(unsigned category) {
    for (unsigned i = 0; i < 65536; ++i) {
      const korvath::Token t = korvath::token::alloc(category);
      if (t == korvath::kNoToken) break;
      held_.push_back(t);
    }
  }
  void TearDown() override {
    for (korvath::Token t : held_) korvath::token::dealloc(t);
    ControllerTest::TearDown();
  }

  std::vector<korvath::Token> held_;
};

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
    HoldTheRest(static_cast<unsigned>(created.id) >> 16);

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

}  // namespace
}  // namespace controller_test
