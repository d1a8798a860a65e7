// The controller's work items and reports when the objects they are for are missing, and
// what the icon listener posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_fixture.h"
#include "nc_korvath/chat/chats.h"
#include "nc_korvath/survey/surveys.h"
#include "plugin/direct/DA_Dividodo.h"

namespace controller_test {
namespace {

using WorkItemsTest = ControllerTest;

// An id that names no session, chat or survey.
constexpr int kNobody = 0x7FFF0001;

// One row of the table: which overload to call, the item type to pass and the answer expected for
// an id that names nothing.
struct ItemCase {
  const char* overload;
  int type;
  int result;
};

// The expected answer follows the overload rather than the type: every "int" row expects 1 and
// every other row 0, even for numbers the overload does not know. Type 4, for instance, expects 1
// through "int" and 0 through "text".
TEST_F(WorkItemsTest, ItemsForMissingObjectsAnswerAsTheTableSays) {
  Start();
  // Make sure the containers exist, so that the table's "not found" answers are the ones
  // being tested rather than "no container".
  Send("createChat:0:x");
  Send("createSurvey:0:{}");
  Send("setWebFilter:x");
  // Drops whatever the setup commands posted, so that the emptiness check after the loop covers
  // the items alone.
  browser_.Clear();
  const ItemCase cases[] = {
      {"text", 1, 0},   {"params", 2, 0},  {"int", 3, 1},    {"int", 4, 1},    {"text", 5, 0},
      {"int", 6, 1},    {"text", 8, 0},    {"int", 9, 1},    {"int", 11, 1},   {"int", 12, 1},
      {"text", 13, 0},  {"int", 20, 1},    {"int", 21, 1},   {"int", 22, 1},   {"params", 40, 0},
      {"none", 42, 0},  {"none", 45, 0},   {"none", 46, 0},  {"none", 47, 0},  {"text", 48, 0},
      // Numbers an overload does not know.
      {"text", 4, 0},   {"params", 1, 0},  {"int", 1, 1},    {"int", 999, 1},  {"none", 1, 0},
      {"text", -1, 0},  {"params", 42, 0},
  };
  IThreadTarget::TargetParams params;
  params.iParam1 = 1;
  params.sParam1 = "x";
  for (const ItemCase& c : cases) {
    // Copied into a std::string so that the comparisons below compare text and not pointers.
    const std::string overload = c.overload;
    // No row expects -99, so a row whose overload name matches none of the branches fails instead
    // of passing unnoticed.
    int result = -99;
    if (overload == "text") result = controller().SendMsgOfTypeViaThread(kNobody, c.type, std::string("x"));
    if (overload == "int") result = controller().SendMsgOfTypeViaThread(kNobody, c.type, 1);
    if (overload == "params") result = controller().SendMsgOfTypeViaThread(kNobody, c.type, params);
    if (overload == "none") result = controller().SendMsgOfTypeViaThread(kNobody, c.type);
    EXPECT_EQ(result, c.result) << c.overload << " " << c.type;
  }
  // None of them had anything to report.
  EXPECT_TRUE(browser_.posts().empty());
  EXPECT_EQ(controller().ConnectViaThread(kNobody), 1);
}

TEST_F(WorkItemsTest, WebListItemsWithoutSessionsFinishAndSendNothing) {
  Start();
  Send("setWebFilter:x");
  EXPECT_EQ(controller().SendMsgOfTypeViaThread(kNobody, 30, 0), 1);
  EXPECT_EQ(controller().SendMsgOfTypeViaThread(kNobody, 31, 0), 1);
}

TEST_F(WorkItemsTest, IsSessionChattingAnswersNothingForASessionThatIsGone) {
  Start();
  Send("createChat:0:x");
  Event chat;
  // The wait fills in the id of a chat that really exists, so in the call below only the session
  // is missing.
  ASSERT_TRUE(browser_.WaitForNc(20, &chat));
  browser_.Clear();
  EXPECT_EQ(controller().SendMsgOfTypeViaThread(kNobody, 10, chat.id), 1);
  EXPECT_TRUE(browser_.posts().empty());
}

TEST_F(WorkItemsTest, IconsArriveAsBase64AndFailuresWithTheirReason) {
  Start();
  // The array holds a zero byte and has no terminator, so the length has to travel with it. The
  // bytes 00 01 FE encode to "AAH+" and FF 47 to "/0c=", which covers both '+' and '/' as well as
  // the padding.
  char icon[] = {'\x00', '\x01', '\xfe', '\xff', 'G'};
  controller().IconLoaded("http://site.test/a\"b", icon, 5);
  // The same filled buffer goes in with lengths 0 and -3, so the empty Icon in those posts comes
  // from the length and not from the data.
  controller().IconLoaded("empty.test", icon, 0);
  controller().IconLoaded("negative.test", icon, -3);
  controller().IconLoadFailed("gone.test", 2);
  const std::vector<std::string> posts = browser_.posts();
  // Stops the test here on a wrong count, because the lines below index four posts in the order of
  // the calls.
  ASSERT_EQ(posts.size(), 4u);
  // The quote inside the address must come out escaped, or it would end the JSON string early.
  EXPECT_EQ(posts[0], "{\"NC\":\"70\",\"ID\":\"0\",\"Data\":{\"Address\":\"http://site.test/a\\\"b\",\"Icon\":\"AAH+/0c=\"}}");
  EXPECT_EQ(posts[1], "{\"NC\":\"70\",\"ID\":\"0\",\"Data\":{\"Address\":\"empty.test\",\"Icon\":\"\"}}");
  EXPECT_EQ(posts[2], "{\"NC\":\"70\",\"ID\":\"0\",\"Data\":{\"Address\":\"negative.test\",\"Icon\":\"\"}}");
  // A failure has its own NC number, 120 instead of 70, and carries the reason as a string in
  // place of the icon.
  EXPECT_EQ(posts[3], "{\"NC\":\"120\",\"ID\":\"0\",\"Data\":{\"Address\":\"gone.test\",\"Reason\":\"2\"}}");
}

TEST_F(WorkItemsTest, ChatAndSurveyReportsForUnknownObjectsPostNothing) {
  Start();
  Send("createChat:0:x");
  Send("createSurvey:0:{}");
  browser_.Clear();
  // The chat and survey containers exist by now, so it is the unknown id that these reports run
  // into.
  for (int code : {1, 2, 3, 4, 17}) RAZivavIzevevazid::MyChatNotify(code, 0, kNobody, 1);
  RAZivavIzevevazid::MySurveyNotify(26, 0, kNobody, 65536);
  RAZivavIzevevazid::MySurveyNotify(1, 0, kNobody, 65536);
  controller().OnAnnounceClient("127.0.0.1", kNobody);
  controller().OnCommandProcessed(kNobody, 1);
  controller().OnDisconnected(kNobody);
  controller().OnSocketError(kNobody, -100, 0);
  // One check covers all the calls above, so a failure here does not tell which of them posted.
  EXPECT_TRUE(browser_.posts().empty());
}

TEST_F(WorkItemsTest, ChatReportsWithoutStoredDataOrForACloseAreNotPosted) {
  Start();
  Send("createChat:0:x");
  Event chat;
  ASSERT_TRUE(browser_.WaitForNc(20, &chat));
  // Proves that the id leads to a live chat, so the silence checked below cannot be put down to an
  // unknown id as in the previous test.
  boost::shared_ptr<korvath::IChat> object =
      boost::dynamic_pointer_cast<korvath::IChat>(RAZivavIzevevazid::chats()->getChat(chat.id));
  ASSERT_TRUE(object);
  // No data is stored under a key that was never handed out.
  browser_.Clear();
  RAZivavIzevevazid::MyChatNotify(1, 0, chat.id, 12345);
  RAZivavIzevevazid::MyChatNotify(4, 0, chat.id, 0);
  EXPECT_TRUE(browser_.posts().empty());
}

}  // namespace
}  // namespace controller_test
