// The web-list holder: its token, its two texts, and the sessions reading them when they send
// the web filter and the approved list to a student.

#include "nc_korvath/web/webs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc_korvath/base/token.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/session/qdr_test_session.h"
#include "support/classroom_fakes.h"
#include "support/fresh_token_registry.h"

namespace {

using boost::shared_ptr;
using korvath::CObject;
using korvath::CWebs;
using korvath::IWebs;

TEST(WebsTest, TheHolderHasTheFirstTokenOfItsCategoryAndAnswersAnyTokenWithItself) {
  shared_ptr<CWebs> webs = CWebs::create(CObject::Null, "");
  ASSERT_TRUE(webs);
  const unsigned category = webs->tokenCategory();
  EXPECT_EQ(korvath::token::categoryName(category), "Web");
  EXPECT_EQ(webs->token(), category << 16);
  EXPECT_EQ(webs->object_type(), "Surveys");
  EXPECT_EQ(webs->getWeb(webs->token()), webs);
  // The holder's own token ends in 0000, so 0x10001 cannot be it: the lookup ignores the number it
  // is given.
  EXPECT_EQ(webs->getWeb(0x10001), webs);
  EXPECT_EQ(korvath::token::deref(webs->token()), webs);
  EXPECT_FALSE(webs->messageHandlerInvoker(
      korvath::CMessage(korvath::MSG_NOTIFY, webs, webs, shared_ptr<korvath::MessageArgs>(), 0)));
}

TEST(WebsTest, CategoriesAreNumberedInTheOrderOfFirstUse) {
  // Absolute category numbers are checked here, so the test needs a registry without the
  // categories that other tests may have reserved.
  test_support::FreshTokenRegistry fresh;
  // As the module does: "Session" when the instance is made, "Node" at start, then "Web".
  EXPECT_EQ(korvath::token::reserve("Session", korvath::token::max, korvath::token::Resolver()), 1u);
  ASSERT_TRUE(korvath::core::start(korvath::AppTutor, classroom_test::values(), korvath::PerformFacilitator()));
  {
    // The inner scope releases the holder before the core stops.
    shared_ptr<CWebs> webs = CWebs::create(CObject::Null, "");
    // "Session" took 1 and starting the core took 2, which leaves 3 here. As the first token of
    // that category the holder gets 3 << 16, or 0x30000.
    EXPECT_EQ(webs->tokenCategory(), 3u);
    EXPECT_EQ(webs->token(), 0x30000u);
  }
  korvath::core::stop();
}

TEST(WebsTest, EachTextHoldsTheLatestValueAndLeavesTheOtherAlone) {
  shared_ptr<CWebs> webs = CWebs::create(CObject::Null, "");
  shared_ptr<IWebs> face = webs;
  EXPECT_FALSE(webs->hasTaggedVal(korvath::tagWebFilter));
  EXPECT_FALSE(webs->hasTaggedVal(korvath::tagWebApprovedFilter));

  face->setWebFilter("A");
  face->setApprovedWebFilter("B");
  EXPECT_EQ(webs->getTaggedVal(korvath::tagWebFilter, ""), "A");
  EXPECT_EQ(webs->getTaggedVal(korvath::tagWebApprovedFilter, ""), "B");
  face->setWebFilter("C");
  EXPECT_EQ(webs->getTaggedVal(korvath::tagWebFilter, ""), "C");
  EXPECT_EQ(webs->getTaggedVal(korvath::tagWebApprovedFilter, ""), "B");
  // An empty text is stored like any other and does not remove the tag, so the default "x" must
  // not come back.
  face->setApprovedWebFilter("");
  EXPECT_TRUE(webs->hasTaggedVal(korvath::tagWebApprovedFilter));
  EXPECT_EQ(webs->getTaggedVal(korvath::tagWebApprovedFilter, "x"), "");
}

TEST(WebsTest, TheHolderLivesAsLongAsItsOwnersAndThenGivesItsCategoryBack) {
  shared_ptr<CWebs> webs = CWebs::create(CObject::Null, "");
  const unsigned category = webs->tokenCategory();
  const korvath::Token t = webs->token();
  // A weak pointer adds no owner, so resetting the one strong pointer must destroy the holder. It
  // would survive if the registry kept a reference for resolving its token.
  boost::weak_ptr<CWebs> gone(webs);
  webs.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(korvath::token::categoryName(category), "???");
  EXPECT_FALSE(korvath::token::deref(t));
}

class WebsWithProtocolSession : public qdr_test::QdrSessionTest {};

TEST_F(WebsWithProtocolSession, TheSessionSendsWhatTheHolderHolds) {
  shared_ptr<CWebs> webs = CWebs::create(CObject::Null, "");
  // Nothing set yet: the approved list goes out empty, as one piece of twenty bytes.
  session->setApprovedWebList(webs);
  ASSERT_EQ(session->sent.size(), 1u);
  EXPECT_EQ(session->sent[0].bytes.size(), 20u);

  webs->setWebFilter("a.com");
  webs->setApprovedWebFilter("b.org;c.net");
  // Forgets the first message, so that index 0 below is the filter and index 1 the approved list.
  session->sent.clear();
  session->setWebFilter(webs);
  session->setApprovedWebList(webs);
  ASSERT_EQ(session->sent.size(), 2u);
  const std::string& filter = session->sent[0].bytes;
  // The comparison reads 6 bytes from offset 38, so the message needs at least 38 + 6 = 44 bytes.
  ASSERT_GE(filter.size(), 44u);
  // Taking six characters of a five-letter literal includes its closing zero, so the text must be
  // followed by a zero byte in the message.
  EXPECT_EQ(filter.substr(38, 6), std::string("a.com", 6));
  EXPECT_NE(session->sent[1].bytes.find("b.org;c.net"), std::string::npos);
}

}  // namespace
