// One survey with fake member sessions: members, sending, answers and what the owner is told
// of them, closing for the students and sending the results.

#include "nc_korvath/survey/survey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc_korvath/base/messager.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/survey/surveys.h"
#include "support/classroom_fakes.h"

namespace {

using boost::shared_ptr;
using classroom_test::FakeSession;
using classroom_test::FakeSessions;
using classroom_test::Journal;
using classroom_test::Notification;
using classroom_test::Owner;
using korvath::CDataObject;
using korvath::CObject;
using korvath::CSurvey;
using korvath::CSurveys;
using korvath::ISurvey;
using korvath::MessageArgsWithData;
typedef std::vector<std::string> Calls;

// The first three are registered with the session list in SetUp. kNobody is not, so looking it up
// there finds no session.
const korvath::SessionToken kA = 0x10001, kB = 0x10002, kC = 0x10003, kNobody = 0x10009;
const char* const kQuestion = "{\"Question\":\"Ready?\"}";

// The three fake sessions write to one shared journal, so its entries show the order of calls
// across members. The survey comes from a real container and reports to owner. The session list
// has to be set in the core before members are added, because addSession resolves tokens through
// it.
class SurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    korvath::messager::initialize();
    journal = boost::make_shared<Journal>();
    sessions = boost::make_shared<FakeSessions>();
    a = FakeSession::create(kA, "A", journal);
    b = FakeSession::create(kB, "B", journal);
    c = FakeSession::create(kC, "C", journal);
    sessions->add(a);
    sessions->add(b);
    sessions->add(c);
    korvath::core::setSessions(sessions);
    surveys = CSurveys::create(CObject::Null, "");
    ASSERT_TRUE(surveys);
    shared_ptr<CDataObject> attributes = classroom_test::values();
    attributes->setTaggedVal(korvath::tagSurvey, std::string(kQuestion));
    surveyObject = surveys->createSurvey(attributes, owner.callback());
    // The same survey is held twice: as a CObject for sending messages and comparing identity, and
    // as a CSurvey for its own calls.
    survey = boost::dynamic_pointer_cast<CSurvey>(surveyObject);
    ASSERT_TRUE(survey);
  }
  void TearDown() override {
    // The container is emptied first, then the list is taken out of the core, which is global and
    // would otherwise carry these fakes into the next test.
    surveys->clear();
    korvath::core::setSessions(shared_ptr<CObject>());
  }

  // Notifications carry the survey's token as an int, so expected values are built in that form.
  int surveyId() const { return static_cast<int>(survey->token()); }

  void addAll() {
    survey->addSession(kA);
    survey->addSession(kB);
    survey->addSession(kC);
  }

  // As the protocol session delivers a student's answer.
  void answer(const shared_ptr<CObject>& from, int value) {
    // The packet holds only the value; whose answer it is follows from the sender of the message.
    // The message is handled before sendMessage returns, which the checks right after a call to
    // this helper rely on.
    shared_ptr<CDataObject> packet = classroom_test::values();
    packet->setTaggedVal(korvath::tagSurveyResult, value);
    korvath::messager::getInstance()->sendMessage(surveyObject, korvath::MSG_SURVEY, from,
                                                  MessageArgsWithData<shared_ptr<CDataObject> >::create(packet));
  }

  Owner owner;
  shared_ptr<Journal> journal;
  shared_ptr<FakeSessions> sessions;
  shared_ptr<FakeSession> a, b, c;
  shared_ptr<CSurveys> surveys;
  shared_ptr<CObject> surveyObject;
  shared_ptr<CSurvey> survey;
};

TEST_F(SurveyTest, DataHoldsTheDefinitionAndTheSurveyId) {
  EXPECT_EQ(survey->object_type(), "Survey");
  EXPECT_EQ(survey->getTaggedVal(korvath::tagSurvey, ""), kQuestion);
  // The attributes named no id and the survey reads 1. An id that is supplied, such as the 6
  // below, is kept.
  EXPECT_EQ(survey->getTaggedVal(korvath::tagSurveyID, 0), 1);
  EXPECT_FALSE(survey->hasTaggedVal(korvath::tagSurveyResult));

  shared_ptr<CDataObject> attributes = classroom_test::values();
  attributes->setTaggedVal(korvath::tagSurveyID, 6);
  shared_ptr<korvath::IGettable> other =
      boost::dynamic_pointer_cast<korvath::IGettable>(surveys->createSurvey(attributes, owner.callback()));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->getTaggedVal(korvath::tagSurveyID, 0), 6);
  // The default "x" tells a stored empty text from a missing one: reading "" shows that the tag is
  // present although the attributes had no question.
  EXPECT_EQ(other->getTaggedVal(korvath::tagSurvey, "x"), "");
}

TEST_F(SurveyTest, SendingPutsTheQuestionToEveryMemberOnce) {
  // C is added before A, but A is expected first in the journal: members are served in token
  // order, 0x10001 before 0x10003. The unknown token is skipped, and adding A twice still gives
  // one send.
  survey->addSession(kC);
  survey->addSession(kNobody);
  survey->addSession(kA);
  survey->addSession(kA);
  EXPECT_EQ(survey->sendSurvey(), 0);
  EXPECT_EQ(journal->entries(), (Calls{std::string("A.sendSurvey(") + kQuestion + ")",
                                       std::string("C.sendSurvey(") + kQuestion + ")"}));
  // The session keeps the survey it was sent, so its answers find their way back.
  EXPECT_EQ(a->survey(), surveyObject);
}

TEST_F(SurveyTest, MembersNeedASessionContainer) {
  // Two cases are covered: no container at all, and an object in its place that is not a session
  // container. In both the member is dropped without an error, so sending reaches nobody.
  korvath::core::setSessions(shared_ptr<CObject>());
  survey->addSession(kA);
  korvath::core::setSessions(classroom_test::values());
  survey->addSession(kA);
  survey->sendSurvey();
  EXPECT_TRUE(journal->entries().empty());
}

TEST_F(SurveyTest, AnAnswerIsRecordedAndTheOwnerReadsItBack) {
  addAll();
  std::vector<int> read;
  // Acts as the owner would: it finds the survey by the context token and reads the sender's
  // answer. The values 3 and 5 come out only if an answer is stored before the owner is told. A
  // survey that could not be found would show up as -99.
  owner.reaction = [&](int, int, int context, int session) {
    shared_ptr<ISurvey> found =
        boost::dynamic_pointer_cast<ISurvey>(surveys->getSurvey(static_cast<korvath::SurveyToken>(context)));
    read.push_back(found ? found->getResult(static_cast<korvath::SessionToken>(session)) : -99);
  };
  answer(a, 3);
  // A later answer replaces the earlier one, and the owner is notified again rather than once per
  // member.
  answer(a, 5);
  EXPECT_EQ(owner.seen(), (std::vector<Notification>{{korvath::CN_SURVEYRESULTUPDATED, 0, surveyId(), int(kA)},
                                                     {korvath::CN_SURVEYRESULTUPDATED, 0, surveyId(), int(kA)}}));
  EXPECT_EQ(read, (std::vector<int>{3, 5}));
  EXPECT_EQ(survey->getResult(kA), 5);
  EXPECT_EQ(survey->getResult(kB), 0);

  // A session that was never added is heard all the same; one that never answered reads 0.
  shared_ptr<FakeSession> stranger = FakeSession::create(kNobody, "X", journal);
  answer(stranger, 2);
  EXPECT_EQ(survey->getResult(kNobody), 2);
  EXPECT_EQ(owner.seen().back().extra, static_cast<int>(kNobody));
  EXPECT_EQ(survey->getResult(0x10077), 0);
}

TEST_F(SurveyTest, AnswersMissingFromThePacketCountAsZero) {
  addAll();
  answer(b, 4);
  // An empty packet here and no packet further down both overwrite the stored 4 with 0. The owner
  // hears of these as well, so two real and two empty answers make four notifications.
  korvath::messager::getInstance()->sendMessage(surveyObject, korvath::MSG_SURVEY, b,
                                                MessageArgsWithData<shared_ptr<CDataObject> >::create(
                                                    classroom_test::values()));
  EXPECT_EQ(survey->getResult(kB), 0);
  answer(b, 4);
  korvath::messager::getInstance()->sendMessage(surveyObject, korvath::MSG_SURVEY, b);
  EXPECT_EQ(survey->getResult(kB), 0);
  EXPECT_EQ(owner.seen().size(), 4u);

  // Without a sender there is nobody to record the answer for.
  korvath::messager::getInstance()->sendMessage(surveyObject, korvath::MSG_SURVEY);
  EXPECT_EQ(owner.seen().size(), 4u);
}

TEST_F(SurveyTest, SendingAgainResetsEveryAnswer) {
  addAll();
  answer(a, 1);
  answer(c, 2);
  // Sending starts a new round, so the 1 from A and the 2 from C must not be read as answers to
  // it.
  survey->sendSurvey();
  EXPECT_EQ(survey->getResult(kA), 0);
  EXPECT_EQ(survey->getResult(kC), 0);
  answer(c, 2);
  // Adding a member again resets its answer too.
  survey->addSession(kC);
  EXPECT_EQ(survey->getResult(kC), 0);
}

TEST_F(SurveyTest, ClosingClearsTheTextsForTheStudentsAndKeepsTheAnswers) {
  addAll();
  survey->setSurveyResults("{\"Yes\":2}");
  answer(b, 7);
  // Drops what was logged so far, so that the comparison below sees only what closing sends.
  journal->clear();
  survey->closeSurvey();
  EXPECT_EQ(journal->entries(), (Calls{"A.closeSurvey(|)", "B.closeSurvey(|)", "C.closeSurvey(|)"}));
  // The texts are emptied rather than removed: a missing tag would return the default "x".
  EXPECT_EQ(survey->getTaggedVal(korvath::tagSurvey, "x"), "");
  EXPECT_EQ(survey->getTaggedVal(korvath::tagSurveyResult, "x"), "");
  EXPECT_EQ(survey->getResult(kB), 7);
  // Answers that still arrive are heard.
  answer(a, 1);
  EXPECT_EQ(survey->getResult(kA), 1);
  // One notification is for B's answer before closing and one for A's after it. Closing the survey
  // for the students leaves the link to the owner intact; the container's closeSurvey is the call
  // that cuts it.
  EXPECT_EQ(owner.seen().size(), 2u);
}

TEST_F(SurveyTest, ResultsAreStoredThenSentToEveryMember) {
  // With no members yet there is nobody to send to, and the call passes quietly.
  survey->sendSurveyResults();
  EXPECT_TRUE(journal->entries().empty());
  addAll();
  survey->setSurveyResults("x");
  // Storing the results sends nothing by itself; the members hear of them only through
  // sendSurveyResults.
  EXPECT_TRUE(journal->entries().empty());
  EXPECT_EQ(survey->getTaggedVal(korvath::tagSurveyResult, ""), "x");
  survey->sendSurveyResults();
  EXPECT_EQ(journal->entries(),
            (Calls{"A.sendSurveyResponse(0|x)", "B.sendSurveyResponse(0|x)", "C.sendSurveyResponse(0|x)"}));
}

TEST_F(SurveyTest, OnlyItsOwnMessagesAreHandled) {
  EXPECT_FALSE(survey->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_CHAT, survey, a, shared_ptr<korvath::MessageArgs>(), 0)));
  // MSG_SURVEY is taken even with null arguments, since a missing packet counts as the answer 0,
  // while MSG_CHAT above finds no handler.
  EXPECT_TRUE(survey->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_SURVEY, survey, a, shared_ptr<korvath::MessageArgs>(), 0)));
}

}  // namespace
