// The survey container: tokens of its own category, closing and clearing, and what a closed
// survey still does.

#include "nc_korvath/survey/surveys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nc_korvath/base/messager.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/core/core.h"
#include "support/classroom_fakes.h"

namespace {

using boost::shared_ptr;
using boost::weak_ptr;
using classroom_test::FakeSession;
using classroom_test::FakeSessions;
using classroom_test::Journal;
using classroom_test::Owner;
using korvath::CDataObject;
using korvath::CObject;
using korvath::CSurveys;
using korvath::ISurvey;
using korvath::MessageArgsWithData;
using korvath::Token;

const korvath::SessionToken kA = 0x10001;

// Gives a test a new container and one fake session that the core can look up. A test may release
// the container itself, or put another session list into the core.
class SurveysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    korvath::messager::initialize();
    journal = boost::make_shared<Journal>();
    sessions = boost::make_shared<FakeSessions>();
    a = FakeSession::create(kA, "A", journal);
    sessions->add(a);
    korvath::core::setSessions(sessions);
    surveys = CSurveys::create(CObject::Null, "");
    ASSERT_TRUE(surveys);
  }
  void TearDown() override {
    // The pointer is empty when the test has already released the container to see its category
    // go.
    if (surveys) surveys->clear();
    korvath::core::setSessions(shared_ptr<CObject>());
  }

  // Empty attributes are enough to make a survey. The owner's callback is bound so that tests can
  // see whether it falls silent.
  shared_ptr<CObject> newSurvey() { return surveys->createSurvey(classroom_test::values(), owner.callback()); }

  // Survey and sender are parameters because the tests also answer surveys that the container has
  // already dropped.
  void answer(const shared_ptr<CObject>& survey, const shared_ptr<CObject>& from, int value) {
    shared_ptr<CDataObject> packet = classroom_test::values();
    packet->setTaggedVal(korvath::tagSurveyResult, value);
    korvath::messager::getInstance()->sendMessage(survey, korvath::MSG_SURVEY, from,
                                                  MessageArgsWithData<shared_ptr<CDataObject> >::create(packet));
  }

  Owner owner;
  shared_ptr<Journal> journal;
  shared_ptr<FakeSessions> sessions;
  shared_ptr<FakeSession> a;
  shared_ptr<CSurveys> surveys;
};

TEST_F(SurveysTest, SurveysTakeTokensOfTheirOwnCategoryInTurn) {
  const unsigned category = surveys->tokenCategory();
  ASSERT_NE(category, korvath::kNoToken);
  EXPECT_EQ(korvath::token::categoryName(category), "survey");
  EXPECT_EQ(surveys->object_type(), "Surveys");

  shared_ptr<CObject> first = newSurvey();
  shared_ptr<CObject> second = newSurvey();
  ASSERT_TRUE(first && second);
  // The category forms the upper 16 bits and numbering starts at 0: category 5 would give 0x50000
  // and then 0x50001.
  EXPECT_EQ(first->token(), category << 16);
  EXPECT_EQ(second->token(), (category << 16) | 1u);
  EXPECT_EQ(surveys->getSurvey(second->token()), second);
  EXPECT_EQ(korvath::token::deref(first->token()), first);

  EXPECT_TRUE(surveys->closeSurvey(first));
  EXPECT_FALSE(korvath::token::deref(first->token()));
  // Number 0 became free when the first survey closed, but numbering moves on and the new survey
  // takes 2.
  EXPECT_EQ(newSurvey()->token(), (category << 16) | 2u);
}

TEST_F(SurveysTest, AClosedSurveyRecordsAnswersButTellsNobody) {
  shared_ptr<CObject> survey = newSurvey();
  shared_ptr<ISurvey> face = boost::dynamic_pointer_cast<ISurvey>(survey);
  face->addSession(kA);
  face->sendSurvey();
  face->closeSurvey();
  // The call on the survey before this one is meant for the students. This one removes the survey
  // from the container and cuts its link to the owner, and it fails when repeated or given an
  // empty pointer.
  EXPECT_TRUE(surveys->closeSurvey(survey));
  EXPECT_FALSE(surveys->getSurvey(survey->token()));
  EXPECT_FALSE(surveys->closeSurvey(survey));
  EXPECT_FALSE(surveys->closeSurvey(shared_ptr<CObject>()));

  // The test still holds the survey, so the message is handled and the 4 is stored, but no
  // notification goes out.
  answer(survey, a, 4);
  EXPECT_EQ(face->getResult(kA), 4);
  EXPECT_TRUE(owner.seen().empty());
}

TEST_F(SurveysTest, ClearSilencesAndForgetsEverySurvey) {
  shared_ptr<CObject> first = newSurvey();
  shared_ptr<CObject> second = newSurvey();
  surveys->clear();
  EXPECT_FALSE(surveys->getSurvey(first->token()));
  EXPECT_FALSE(korvath::token::deref(second->token()));
  // Both surveys are still alive through first and second, so the silence shows a cut link to the
  // owner and not a destroyed survey.
  answer(first, a, 1);
  answer(second, a, 1);
  EXPECT_TRUE(owner.seen().empty());
}

// A session keeps the survey it was sent, and the survey its members: once the survey is
// closed and the session has left the list, neither may keep the other alive.
TEST_F(SurveysTest, AClosedSurveyAndAGoneSessionAreBothReleased) {
  shared_ptr<CObject> survey = newSurvey();
  shared_ptr<ISurvey> face = boost::dynamic_pointer_cast<ISurvey>(survey);
  face->addSession(kA);
  face->sendSurvey();
  // Confirms that the session really holds the survey; without that link the release checked below
  // would prove nothing.
  ASSERT_EQ(a->survey(), survey);
  face->closeSurvey();
  ASSERT_TRUE(surveys->closeSurvey(survey));

  // Weak pointers are taken while the objects still live, so they can watch the release without
  // delaying it.
  weak_ptr<CObject> surveyGone(survey);
  weak_ptr<FakeSession> sessionGone(a);
  face.reset();
  survey.reset();
  a.reset();
  // The list gives up its reference last. If survey and session still held each other at this
  // point, neither weak pointer would expire.
  sessions->remove(kA);
  EXPECT_TRUE(sessionGone.expired());
  EXPECT_TRUE(surveyGone.expired());
}

// A session ends (it leaves the list, then every survey lets go of it) right after a survey
// has looked it up to add it: the survey must not take it in afterwards and keep it.
TEST_F(SurveysTest, ASessionThatEndsWhileItIsAddedIsNotKept) {
  shared_ptr<classroom_test::SessionsEndingAfterLookup> ending =
      boost::make_shared<classroom_test::SessionsEndingAfterLookup>();
  ending->add(a);
  korvath::core::setSessions(ending);
  // The fixture's own list must let go of the session too, or its reference would make the last
  // check fail.
  sessions->remove(kA);
  shared_ptr<ISurvey> survey = boost::dynamic_pointer_cast<ISurvey>(newSurvey());
  // The hook makes the session end inside addSession, between the lookup and the moment it is
  // taken in, without a second thread. It captures by reference and so adds no owner that could
  // keep the session alive.
  ending->afterLookup = [&] {
    // As the controller ends a session.
    ending->remove(kA);
    surveys->forgetMember(a);
  };
  survey->addSession(kA);
  // Had the session been taken in after its end, the question would reach it and leave an entry in
  // the journal.
  survey->sendSurvey();
  EXPECT_TRUE(journal->entries().empty());
  const weak_ptr<FakeSession> ended(a);
  a.reset();
  EXPECT_TRUE(ended.expired());
}

// The survey counter wraps past surveys still open; with every number held no survey is
// made until one closes.
TEST_F(SurveysTest, SurveyIdsAreNeverSharedAndRunOutCleanly) {
  shared_ptr<CObject> first = newSurvey();
  ASSERT_TRUE(first);
  // Uses up the numbers 1 to 65535 while first keeps 0. The next one wraps to 0, finds it held and
  // moves on to 1.
  for (unsigned i = 1; i < 65536; ++i) ASSERT_TRUE(surveys->closeSurvey(newSurvey()));
  shared_ptr<CObject> next = newSurvey();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->token(), first->token() + 1);
  EXPECT_EQ(surveys->getSurvey(first->token()), first);
  EXPECT_EQ(surveys->getSurvey(next->token()), next);

  std::vector<Token> held;
  // Surveys hold 0 and 1, so these 65534 direct allocations take 2 to 65535 and fill the category.
  for (unsigned i = 2; i < 65536; ++i) held.push_back(korvath::token::alloc(surveys->tokenCategory()));
  EXPECT_EQ(std::count(held.begin(), held.end(), korvath::kNoToken), 0);
  EXPECT_FALSE(newSurvey());
  // Closing gives back the single free number, so the next survey must receive exactly the same
  // token.
  ASSERT_TRUE(surveys->closeSurvey(next));
  shared_ptr<CObject> again = newSurvey();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token(), next->token());
  EXPECT_EQ(surveys->getSurvey(first->token()), first);
  // These tokens were allocated without a survey behind them, so the test has to return them
  // itself.
  for (Token t : held) korvath::token::dealloc(t);
}

TEST_F(SurveysTest, ItsCategoryGoesWithTheContainer) {
  // Category and token are copied as plain numbers, because the container that owns them is
  // released before they are checked.
  const unsigned category = surveys->tokenCategory();
  const Token t = newSurvey()->token();
  EXPECT_FALSE(surveys->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_SURVEY, surveys, a, shared_ptr<korvath::MessageArgs>(), 0)));
  surveys.reset();
  EXPECT_EQ(korvath::token::categoryName(category), "???");
  EXPECT_FALSE(korvath::token::deref(t));
}

}  // namespace
