// The page command interface: what reaches the console, which commands run before and
// after "start", and that no text the page sends brings the module down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_fixture.h"
#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/chat/chats.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/survey/surveys.h"
#include "nc_korvath/web/webs.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/controller/RAZivavIzevevazid.h"
#include "support/loopback_namespace.h"

namespace controller_test {
namespace {

using CommandsTest = ControllerTest;

TEST_F(CommandsTest, ValuesThatAreNotStringsAreNeitherLoggedNorRun) {
  instance_->HandleMessage(pp::Var(5));
  instance_->HandleMessage(pp::Var(true));
  instance_->HandleMessage(pp::Var());
  instance_->HandleMessage(pp::Var(pp::Var::Null()));
  instance_->HandleMessage(pp::Var(2.5));
  EXPECT_TRUE(browser_.logs().empty());
  EXPECT_TRUE(browser_.posts().empty());
  EXPECT_FALSE(instance_->startCalled());
}

TEST_F(CommandsTest, EveryStringIsWrittenToTheConsoleAtTheLogLevelWhateverItHolds) {
  const std::vector<std::string> texts = {"createChat:0:x", "no such command", "", std::string("nul\0in", 6)};
  for (const std::string& text : texts) Send(text);
  const std::vector<std::string> logs = browser_.logs();
  ASSERT_EQ(logs.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(logs[i], "1 " + texts[i]);
}

TEST_F(CommandsTest, CommandsBeforeStartAreDroppedButUpdateIsAccepted) {
  Send("createChat:0:x");
  Send("createSurvey:0:{}");
  Send("connectClient:127.0.0.1:5405");
  Send("Start:0:{}");  // the names are compared with regard to case
  EXPECT_TRUE(browser_.posts().empty());
  EXPECT_FALSE(instance_->startCalled());
  Send("update:{\"UserName\":\"x\"}");
  EXPECT_FALSE(instance_->startCalled());

  Start();
  EXPECT_TRUE(instance_->startCalled());
  Send("createChat:0:x");
  EXPECT_TRUE(browser_.WaitForNc(20));
}

// Before the first start there is no core for an update to change; the test runs in a
// process of its own (the namespace re-runs it), where no core has been started yet.
TEST_F(CommandsTest, UpdateBeforeStartLeavesTheCoreAsItWas) {
  RUN_IN_LOOPBACK_NAMESPACE();
  ASSERT_FALSE(korvath::core::isA());
  Send("update:{\"UserName\":\"early\",\"OperatorName\":\"Mr E\"}");
  EXPECT_FALSE(korvath::core::isA());
  EXPECT_EQ(korvath::core::name(korvath::kUserName), "");
  EXPECT_EQ(korvath::core::name(korvath::kOperatorName), "");

  // The same update after a start reaches the core.
  Start("{\"UserName\":\"teacher1\"}");
  Send("update:{\"UserName\":\"early\",\"OperatorName\":\"Mr E\"}");
  EXPECT_EQ(korvath::core::name(korvath::kUserName), "early");
  EXPECT_EQ(korvath::core::name(korvath::kOperatorName), "Mr E");
}

TEST_F(CommandsTest, StartReadsTheConfigurationAfterItsNumberField) {
  Start("{\"UserName\":\"teacher1\",\"OperatorName\":\"Ms T\"}");
  EXPECT_EQ(korvath::core::name(korvath::kUserName), "teacher1");
  EXPECT_EQ(korvath::core::name(korvath::kOperatorName), "Ms T");
  Send("update:{\"UserName\":\"teacher2\"}");
  EXPECT_EQ(korvath::core::name(korvath::kUserName), "teacher2");
  EXPECT_EQ(korvath::core::getSessions(), boost::static_pointer_cast<korvath::CObject>(controller().m_sessionManager));

  // Without the number field the JSON up to its first colon is taken as the number; the
  // rest is not JSON, so nothing is configured, but the module counts as started.
  Send("start:{\"UserName\":\"teacher3\"}");
  EXPECT_TRUE(instance_->startCalled());
  EXPECT_EQ(korvath::core::name(korvath::kUserName), "Tutor");
}

// "ComputerName" is the control name that gateway requests carry, given by "start" as by
// "update"; "ControlName" is the device name. A later start takes its own values only.
TEST_F(CommandsTest, TheControlNameComesFromComputerNameInStartAndUpdate) {
  const struct {
    const char* command;
    const char* controlName;
    const char* deviceName;
  } steps[] = {
      {"start:0:{\"ComputerName\":\"Console-1\",\"ControlName\":\"dev-1\"}", "Console-1", "dev-1"},
      {"update:{\"ComputerName\":\"Console-2\"}", "Console-2", "dev-1"},
      {"start:0:{\"computername\":\"Console-3\"}", "Console-3", ""},
      {"update:{\"ControlName\":\"dev-4\"}", "Console-3", "dev-4"},
      {"start:0:{\"UserName\":\"teacher1\"}", "", ""},
      {"start:0:{\"ComputerName\":\"\"}", "", ""},
  };
  for (const auto& step : steps) {
    Send(step.command);
    EXPECT_EQ(korvath::core::name(korvath::kControlName), step.controlName) << step.command;
    EXPECT_EQ(korvath::core::name(korvath::kDeviceName), step.deviceName) << step.command;
  }
}

TEST_F(CommandsTest, ActivateLogSwitchesTheLoggerOnOnlyForOne) {
  Start();
  ASSERT_NE(controller().m_logger, nullptr);
  EXPECT_TRUE(controller().m_logger->IsLogActive());  // switched on by Init
  Send("activateLog:0:0");
  EXPECT_FALSE(controller().m_logger->IsLogActive());
  Send("activateLog:0:1");
  EXPECT_TRUE(controller().m_logger->IsLogActive());
  Send("activateLog:0:2");
  EXPECT_FALSE(controller().m_logger->IsLogActive());

  // The logger writes to the console only while it is on.
  browser_.Clear();
  controller().m_logger->Log("off");
  controller().m_logger->LogV("%s %d", "off", 1);
  Send("activateLog:0:1");
  browser_.Clear();
  controller().m_logger->Log("on");
  controller().m_logger->LogV("%s %d", "on", 2);
  controller().m_logger->LogV("%s", std::string(5000, 'x').c_str());
  const std::vector<std::string> logs = browser_.logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0], "1 on");
  EXPECT_EQ(logs[1], "1 on 2");
  EXPECT_EQ(logs[2], "1 " + std::string(QLNaclLogger::kMaxFormattedLength - 1, 'x'));
}

TEST_F(CommandsTest, ACreatedChatIsAnnouncedAndRegisteredForItsWorkItems) {
  Start();
  Send("createChat:0:my\\:chat");
  Event created;
  ASSERT_TRUE(browser_.WaitForNc(20, &created));
  EXPECT_FALSE(created.value.isMember("Data"));
  EXPECT_EQ(created.id >> 16, static_cast<int>(RAZivavIzevevazid::chats()->tokenCategory()));
  ConnectTokenInfo info;
  EXPECT_TRUE(QLNaclThreadFactory::m_pThreadManager->TokenInfo(created.id, &info));
  EXPECT_FALSE(info.m_isSession);

  // A second chat takes the next id of the same category.
  Send("createChat");
  Event second;
  ASSERT_TRUE(browser_.WaitForEvent([&](const Event& e) { return e.nc == 20 && e.id != created.id; }, &second));
  EXPECT_EQ(second.id, created.id + 1);
}

TEST_F(CommandsTest, ACreatedSurveyIsAnnouncedAndHoldsItsText) {
  Start();
  Send("createSurveyList:0:5:{\"q\":\"a:b\"}");
  Event created;
  ASSERT_TRUE(browser_.WaitForNc(40, &created));
  boost::shared_ptr<korvath::CObject> survey = RAZivavIzevevazid::surveys()->getSurvey(created.id);
  boost::shared_ptr<korvath::IGettable> values = boost::dynamic_pointer_cast<korvath::IGettable>(survey);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->getTaggedVal(korvath::tagSurvey, std::string()), "{\"q\":\"a:b\"}");
  ConnectTokenInfo info;
  EXPECT_TRUE(QLNaclThreadFactory::m_pThreadManager->TokenInfo(created.id, &info));
}

TEST_F(CommandsTest, OneWebListHolderServesBothCommandsAndIsRegisteredOnce) {
  Start();
  Send("setWebFilter:block:*.example");
  boost::shared_ptr<korvath::CWebs> holder = RAZivavIzevevazid::webs();
  ASSERT_TRUE(holder);
  Send("setApprovedWebList:a.example;b.example");
  EXPECT_EQ(RAZivavIzevevazid::webs(), holder);
  EXPECT_EQ(holder->getTaggedVal(korvath::tagWebFilter, std::string()), "block:*.example");
  EXPECT_EQ(holder->getTaggedVal(korvath::tagWebApprovedFilter, std::string()), "a.example;b.example");
  ConnectTokenInfo info;
  EXPECT_TRUE(QLNaclThreadFactory::m_pThreadManager->TokenInfo(static_cast<int>(holder->token()), &info));
}

TEST_F(CommandsTest, NoTextTakesTheModuleDown) {
  Start();
  const std::vector<std::string> texts = {
      "",
      ":",
      "::::::",
      "\\:",
      "\\",
      "sendMessage",
      "sendMessage:",
      "sendMessageEx:x:y:z",
      "json:65536",
      "closeSession:-1",
      "closeSession:99999999999999999999999",
      "setThumbnail",
      "setThumbnail:65536:-1:-1:-1",
      "setThumbnail:65536:2147483647:2147483647:2147483647",
      "IsSessionChatting",
      "inviteToChat:abc:def",
      "ejectFromChat:-5:-5",
      "ejectAllFromChat:0",
      "closeChat:0",
      "addSessionToSurvey:0:0",
      "sendSurvey:12345",
      "displaySurveyResults:0:results",
      "closeSurvey:-1",
      "studentRegister:65536:{\"Name\":[[[[]]]]}",
      "studentRegister:65536:" + std::string(5000, '['),
      "cancelRegister",
      "sendActionCommand:65536:99",
      "lockClient",
      "unlockClient:junk",
      "sendURL:1:http://a:b",
      "activateLog",
      "activateLog:0:99999999999999999999",
      "createSurvey",
      "createSurveyList",
      "update",
      "update:[1,2]",
      "update:{\"UserName\":{\"a\":1},\"Port\":[]}",
      "sendChat:0:" + std::string(1 << 20, 'c'),
      std::string("sendMessage:\0:x", 15),
      "\xff\xfe\xfd:\x80",
  };
  for (const std::string& text : texts) Send(text);
  // Only the two surveys are made (an empty survey text is still a survey); the work items
  // find nothing to act on.
  int surveys = 0;
  for (const std::string& post : browser_.posts()) {
    const Event event = ParseEvent(post);
    EXPECT_TRUE(event.valid) << post;
    if (event.nc == 40) ++surveys;
  }
  EXPECT_EQ(surveys, 2);
  EXPECT_EQ(browser_.posts().size(), 2u);
}

}  // namespace
}  // namespace controller_test
