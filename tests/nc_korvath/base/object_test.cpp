/*
 * Checks the identity and lifetime rules of the object base classes and the mixins around them.
 * Small subclasses make the parts under test reachable, and some hand references to their own
 * fields to a mixin. Ids come from one counter shared by all objects, and one test moves that
 * counter, so the remaining tests compare objects or their order of creation instead of fixed ids.
 */
#include "nc_korvath/base/object.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "nc_korvath/base/attached_objects_impl.h"
#include "nc_korvath/base/storable_impl.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/token_impl.h"

namespace korvath {
struct object_test_access {
  // The counter is shared between threads, so it is written under the class lock.
  static void setNextId(unsigned v) {
    scoped_lock<mutex> guard(thread::m_class_lock);
    CObject::m_next_id = v;
  }
};
}  // namespace korvath

namespace {

using korvath::CBaseObject;
using korvath::CObject;

class Plain : public CObject {
 public:
  explicit Plain(const boost::shared_ptr<CObject>& parent = CObject::Null) : CObject(parent) {}
};

class Named : public CBaseObject {
 public:
  Named(const char* type, const char* name) : CBaseObject(CObject::Null, type, "", name) {}
};

class Holder : public CBaseObject, public korvath::CAttachedObjectsImpl<Holder> {
 public:
  Holder() : CBaseObject(CObject::Null, "Session", "", "") {}
  using korvath::CAttachedObjectsImpl<Holder>::attached;
  using korvath::CAttachedObjectsImpl<Holder>::detached;
  // Reads the list size directly, so an object attached twice would be noticed.
  size_t count() const { return m_objs.size(); }
};

class Stored : public CBaseObject, public korvath::CStorableImpl<Stored> {
 public:
  // The mixin is constructed before the two fields get their values, so it may bind to them here
  // but not read them.
  Stored() : CBaseObject(CObject::Null, "Client", "", ""), korvath::CStorableImpl<Stored>(m_etype, m_eid) {}
  korvath::EntityType m_etype = korvath::kClientEntity;
  korvath::EntityId m_eid = 7;
};

TEST(CObject, IdsAreSequentialAndSkipZeroAndAllOnes) {
  // The counter steps before it is used: the first object gets 0xFFFFFFFE, and the second passes
  // over 0xFFFFFFFF and 0 to reach 1.
  korvath::object_test_access::setNextId(0xFFFFFFFDu);
  Plain a, b, c;
  EXPECT_EQ(a.get_id(), 0xFFFFFFFEu);
  EXPECT_EQ(b.get_id(), 1u);
  EXPECT_EQ(c.get_id(), 2u);
  EXPECT_TRUE(a.isA());
  EXPECT_TRUE(b.isA());
}

TEST(CObject, Defaults) {
  boost::shared_ptr<Plain> p = boost::make_shared<Plain>();
  EXPECT_EQ(p->token(), 0xFFFFFFFFu);
  EXPECT_EQ(p->to_string(), "");
  EXPECT_FALSE(p->get_thread());
  EXPECT_FALSE(p->parent());
}

TEST(CObject, ParentIsHeldWeakly) {
  boost::shared_ptr<Plain> parent = boost::make_shared<Plain>();
  boost::shared_ptr<Plain> child = boost::make_shared<Plain>(parent);
  EXPECT_EQ(child->parent(), parent);
  // This was the last strong reference, so the parent dies and the child's link reads as empty.
  parent.reset();
  EXPECT_FALSE(child->parent());
}

TEST(CBaseObject, NamesAndNullTexts) {
  Named n("Nodes", "x");
  EXPECT_EQ(n.object_type(), "Nodes");
  EXPECT_EQ(n.object_type_attributes(), "");
  EXPECT_EQ(n.object_name(), "x");
  Named empty(nullptr, nullptr);
  EXPECT_EQ(empty.object_type(), "");
}

TEST(AttachedObjects, FindByTypeAndName) {
  boost::shared_ptr<Holder> h = boost::make_shared<Holder>();
  // Created before second and so given the smaller id, but attached after it, which separates id
  // order from attach order.
  boost::shared_ptr<Named> first = boost::make_shared<Named>("Chat", "Maths");
  boost::shared_ptr<Named> second = boost::make_shared<Named>("Chat", "x");
  boost::shared_ptr<Plain> plain = boost::make_shared<Plain>();
  h->attached(plain);
  h->attached(second);
  h->attached(first);
  h->attached(first);  // once only
  EXPECT_EQ(h->count(), 3u);

  // Of two matches the smaller id wins: second was made after first.
  EXPECT_EQ(h->getAttachedObject("chat", ""), first);
  // Type and name are both matched without regard to case, and an empty name matches any.
  EXPECT_EQ(h->getAttachedObject("CHAT", "X"), second);
  EXPECT_FALSE(h->getAttachedObject("chat", "y"));
  EXPECT_FALSE(h->getAttachedObject("survey", ""));
  EXPECT_FALSE(h->getAttachedObject("", ""));  // the plain object is never returned

  h->detached(first);
  // Detaching an object that is no longer in the list has no effect, and the count stays at 2.
  h->detached(first);
  EXPECT_EQ(h->count(), 2u);
  EXPECT_EQ(h->getAttachedObject("chat", ""), second);
}

TEST(Mixins, TokenAndStorable) {
  korvath::mutex lock;
  korvath::CTokenImpl tok(lock);
  EXPECT_EQ(tok.token(), 0xFFFFFFFFu);
  // All ones means "no token", so init() refuses it and the state remains unset.
  EXPECT_FALSE(tok.init(0xFFFFFFFFu));
  EXPECT_EQ(tok.token(), 0xFFFFFFFFu);
  EXPECT_TRUE(tok.init(0x20001));
  EXPECT_EQ(tok.token(), 0x20001u);
  tok.reset();
  EXPECT_EQ(tok.token(), 0xFFFFFFFFu);

  Stored stored;
  EXPECT_EQ(stored.getEntityType(), korvath::kClientEntity);
  stored.setEntityId(42);
  // The mixin writes through to the owner's field. A reset then stores 0, not the 7 it started
  // with.
  EXPECT_EQ(stored.m_eid, 42);
  stored.resetEntityId();
  EXPECT_EQ(stored.getEntityId(), 0);
}

}  // namespace
