/*
 * Keeps the record of a known machine and links it to its directory (the parent), its session and
 * inventory, and the store. Setters funnel into setValue(), which involves the directory when a
 * value is part of its index. commit() and erase() carry the record to and from the store, with
 * the entity id telling whether it is there. m_lock covers the id and the two links in the methods
 * here.
 */
#include "nc_korvath/node/node.h"

#include <boost/pointer_cast.hpp>

#include "nc_korvath/node/nodelocator.h"
#include "nc_korvath/node/nodes.h"
#include "nc_korvath/node/store.h"

namespace korvath {

core::function CNode::store("Store");

CNode::CNode(const boost::shared_ptr<CObject>& parent, NodeToken token, NodeType type, EntityType etype)
    : CBaseObject(parent, "Node", "", ""),
      CGettableImpl<CDataObject>(m_data),
      CSettableImpl<CDataObject>(m_data),
      CStorableImpl<CNode>(m_etype, m_eid),
      m_token(token),
      m_type(type),
      m_etype(etype),
      m_eid(0) {}

bool CNode::init(const boost::shared_ptr<IGettable>&) {
  // m_data is null until this line, so a derived init() has to call this one before it sets
  // values.
  m_data = CDataObject::create(self(), "");
  return static_cast<bool>(m_data);
}

int CNode::close() { return 0; }

template <typename T>
void CNode::setValue(Tag tag, T value) {
  boost::shared_ptr<CNodes> directory;
  // Other tags skip the directory, and so does a node whose parent is gone or is not a CNodes;
  // both take the plain path below.
  if (CClientLocator::isIndexTag(tag)) directory = boost::dynamic_pointer_cast<CNodes>(get_parent());
  if (!directory) {
    CSettableImpl<CDataObject>::setTaggedVal(tag, value);
    return;
  }
  // Under the directory's lock, so that no lookup sees the value without the index.
  directory->changeKey(*this, [&] { CSettableImpl<CDataObject>::setTaggedVal(tag, value); });
}

void CNode::setTaggedVal(Tag tag, int value) { setValue(tag, value); }
void CNode::setTaggedVal(Tag tag, int64_t value) { setValue(tag, value); }
void CNode::setTaggedVal(Tag tag, bool value) { setValue(tag, value); }
void CNode::setTaggedVal(Tag tag, const char* value) { setValue(tag, value); }
// Deduction would make T a std::string and copy the text; naming the reference type avoids that.
void CNode::setTaggedVal(Tag tag, const std::string& value) { setValue<const std::string&>(tag, value); }
void CNode::setTaggedVal(Tag tag, const boost::shared_ptr<Blob>& value) {
  setValue<const boost::shared_ptr<Blob>&>(tag, value);
}

bool CNode::compare(const boost::shared_ptr<IGettable>& attributes) {
  // Types other than gateway and control, kStudent included, are compared as clients. Null
  // attributes give a null locator and so no match.
  LocatorType kind = kClientLocator;
  if (m_type == kGateway) kind = kGatewayLocator;
  if (m_type == kControl) kind = kControlLocator;
  boost::shared_ptr<CNodeLocator> own = locator();
  boost::shared_ptr<CNodeLocator> other = CNodeLocator::create(kind, attributes);
  if (!own || !other) return false;
  return *own == *other;
}

bool CNode::isStored() {
  scoped_lock<mutex> guard(m_lock);
  return getEntityId() != 0;
}

bool CNode::isRemovable() { return true; }

boost::shared_ptr<CObject> CNode::getSession() {
  scoped_lock<mutex> guard(m_lock);
  // The link is weak, so a destroyed session reads as null even if it was not detached.
  return m_session.lock();
}

bool CNode::attachToSession(const boost::shared_ptr<CObject>& session) {
  scoped_lock<mutex> guard(m_lock);
  m_session = session;
  return true;
}

bool CNode::detachFromSession() {
  scoped_lock<mutex> guard(m_lock);
  m_session.reset();
  return true;
}

boost::shared_ptr<CObject> CNode::getInventory() {
  scoped_lock<mutex> guard(m_lock);
  return m_inventory.lock();
}

bool CNode::attachToInventory(const boost::shared_ptr<CObject>& inventory) {
  scoped_lock<mutex> guard(m_lock);
  m_inventory = inventory;
  return true;
}

bool CNode::detachFromInventory() {
  scoped_lock<mutex> guard(m_lock);
  m_inventory.reset();
  return true;
}

bool CNode::commit() {
  boost::shared_ptr<IGettable> attributes(self(), static_cast<IGettable*>(this));
  boost::shared_ptr<IStore> st = boost::dynamic_pointer_cast<IStore>(store());
  scoped_lock<mutex> guard(m_lock);
  EntityId id = getEntityId();
  if (!st) return false;
  EntityId stored = id;
  if (st->commit(m_etype, attributes, &stored) != 0) return false;
  // The store's id is adopted on the first commit alone: with id 0 and 17 handed back, the node
  // becomes 17, and later commits keep it.
  if (id == 0 && stored != 0) setEntityId(stored);
  return true;
}

bool CNode::erase() {
  boost::shared_ptr<CNodes> directory = boost::dynamic_pointer_cast<CNodes>(get_parent());
  scoped_lock<mutex> guard(m_lock);
  EntityId id = getEntityId();
  if (!isRemovable()) return false;
  // The directory goes first: if it refuses, the store entry and the id stay as they were.
  if (!directory || !directory->removeNode(*this)) return false;
  if (id != 0) {
    boost::shared_ptr<IStore> st = boost::dynamic_pointer_cast<IStore>(store());
    if (st) st->erase(m_etype, id);
    resetEntityId();
  }
  return true;
}

void CNode::onCommit(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) { commit(); }

void CNode::onErase(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) { erase(); }

}  // namespace korvath
