/*
 * Checks how a session keeps the objects attached to it: one current object per kind, plus a set
 * searched by type and id. The same three tests run for chat, survey, view and thumbview through a
 * table of member pointers, and the plain tests cover independence of kinds, ownership and access
 * from two threads. Throughout, attaching fills both places, while detaching clears the current
 * object and takes that one out of the set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/weak_ptr.hpp>

#include "session_base_probe.h"

namespace session_base_test {
namespace {

using boost::shared_ptr;
using korvath::CObject;

// One kind of attached object: its attach, detach and getter.
struct Kind {
  const char* name;
  int (korvath::CSession::*attach)(const shared_ptr<CObject>&);
  int (korvath::CSession::*detach)();
  // A member of ProbeSession, unlike the two pointers above, so the tests need a ProbeSession and
  // not just a CSession.
  shared_ptr<CObject> (ProbeSession::*get)() const;
};

const Kind kKinds[] = {
    {"chat", &korvath::CSession::attachChat, &korvath::CSession::detachChat, &ProbeSession::chat},
    {"survey", &korvath::CSession::attachSurvey, &korvath::CSession::detachSurvey, &ProbeSession::survey},
    {"view", &korvath::CSession::attachView, &korvath::CSession::detachView, &ProbeSession::view},
    {"thumbview", &korvath::CSession::attachThumbView, &korvath::CSession::detachThumbView, &ProbeSession::thumbview},
};

class SessionBaseAttach : public ::testing::TestWithParam<Kind> {};

// After attaching A and then B, the current object is B and the set holds both. Detaching leaves
// no current object and only A in the set.
TEST_P(SessionBaseAttach, ReplacingKeepsTheFirstInTheSetAndDetachRemovesOnlyTheCurrent) {
  const Kind& k = GetParam();
  shared_ptr<ProbeSession> s = ProbeSession::create();
  shared_ptr<CObject> a = namedObject("Thing", "A");
  shared_ptr<CObject> b = namedObject("Thing", "B");

  // The inner parentheses are required, since a call binds tighter than `.*`; `(*s)` is used
  // because boost::shared_ptr has no `->*`.
  EXPECT_EQ(((*s).*k.detach)(), 0);  // nothing attached: no change
  EXPECT_EQ(((*s).*k.attach)(a), 0);
  EXPECT_EQ(((*s).*k.get)(), a);
  EXPECT_EQ(((*s).*k.attach)(b), 0);
  EXPECT_EQ(((*s).*k.get)(), b);
  EXPECT_EQ(s->getAttachedObject("Thing", "A"), a);
  // Type and id are matched without regard to case.
  EXPECT_EQ(s->getAttachedObject("thing", "b"), b);

  EXPECT_EQ(((*s).*k.detach)(), 0);
  EXPECT_FALSE(((*s).*k.get)());
  EXPECT_FALSE(s->getAttachedObject("Thing", "B"));
  EXPECT_EQ(s->getAttachedObject("Thing", "A"), a);
  // With no current object a second detach still returns 0, and A must survive it.
  EXPECT_EQ(((*s).*k.detach)(), 0);
  EXPECT_EQ(s->getAttachedObject("Thing", ""), a);
}

TEST_P(SessionBaseAttach, TheSameObjectTwiceIsOneEntry) {
  const Kind& k = GetParam();
  shared_ptr<ProbeSession> s = ProbeSession::create();
  shared_ptr<CObject> a = namedObject("Thing", "A");
  ((*s).*k.attach)(a);
  ((*s).*k.attach)(a);
  ((*s).*k.detach)();
  // One detach undoes both attaches; a second entry for the same object would still be found here.
  EXPECT_FALSE(s->getAttachedObject("Thing", ""));
}

TEST_P(SessionBaseAttach, AttachingNothingEmptiesTheMember) {
  const Kind& k = GetParam();
  shared_ptr<ProbeSession> s = ProbeSession::create();
  shared_ptr<CObject> a = namedObject("Thing", "A");
  ((*s).*k.attach)(a);
  // Unlike detach, attaching null clears only the current object: A stays in the set.
  EXPECT_EQ(((*s).*k.attach)(shared_ptr<CObject>()), 0);
  EXPECT_FALSE(((*s).*k.get)());
  EXPECT_EQ(s->getAttachedObject("Thing", "A"), a);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, SessionBaseAttach, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(SessionBaseAttachKinds, KindsAreIndependent) {
  shared_ptr<ProbeSession> s = ProbeSession::create();
  shared_ptr<CObject> chat = namedObject("Chat");
  shared_ptr<CObject> view = namedObject("View");
  s->attachChat(chat);
  EXPECT_TRUE(s->isChatting());
  EXPECT_FALSE(s->isViewing());
  s->attachView(view);
  EXPECT_TRUE(s->isViewing());
  // Neither kind was attached, so these calls must leave the chat and the view alone.
  s->detachSurvey();
  s->detachThumbView();
  EXPECT_EQ(s->chat(), chat);
  EXPECT_EQ(s->view(), view);
  s->detachChat();
  EXPECT_FALSE(s->isChatting());
  EXPECT_TRUE(s->isViewing());
  EXPECT_EQ(s->getAttachedObject("View", ""), view);
  EXPECT_FALSE(s->getAttachedObject("Chat", ""));
}

TEST(SessionBaseAttachKinds, SessionOwnsWhatIsAttachedAndReleasesItOnDetach) {
  shared_ptr<ProbeSession> s = ProbeSession::create();
  boost::weak_ptr<CObject> watch;
  {
    // The block ends this local reference, leaving the session as the only owner.
    shared_ptr<CObject> survey = namedObject("Survey");
    watch = survey;
    s->attachSurvey(survey);
  }
  EXPECT_FALSE(watch.expired());
  s->detachSurvey();
  // Expires only if both the current object and the set have let go.
  EXPECT_TRUE(watch.expired());
}

// A handler on one thread reads the chat while another thread swaps it: every read must see a
// whole pointer (the sanitizers catch a torn shared pointer as a bad free or use after free).
TEST(SessionBaseAttachKinds, AttachAndReadFromTwoThreads) {
  shared_ptr<ProbeSession> s = ProbeSession::create();
  std::atomic<bool> stop(false);
  std::thread reader([&] {
    while (!stop) {
      // The returned copy keeps the chat alive even if the other thread detaches it straight away;
      // it is null when read between a detach and the next attach.
      shared_ptr<CObject> c = s->chat();
      if (c) (void)c->get_id();
      (void)s->getAttachedObject("Chat", "");
      (void)s->isChatting();
    }
  });
  for (int i = 0; i < 5000; ++i) {
    s->attachChat(namedObject("Chat"));
    s->detachChat();
  }
  // Must come before join, which would otherwise wait forever. Nothing above may leave the test
  // early either, because destroying a joinable std::thread ends the process.
  stop = true;
  reader.join();
  EXPECT_FALSE(s->isChatting());
}

}  // namespace
}  // namespace session_base_test
