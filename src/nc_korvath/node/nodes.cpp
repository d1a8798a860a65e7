/*
 * Keeps the directory of known machines: a map from token to node, plus an index by transport and
 * address that spares most lookups a walk of the whole map. Store entries and located-client
 * events arrive as attribute objects, are looked up first, and go to createNode when nothing
 * matches; it draws a token from the category, builds the node and enters it in map and index.
 * Removal undoes this in the order index, map, token. One lock guards map and index together, and
 * since public methods call helpers that take it again, it has to be re-entrant.
 */
#include "nc_korvath/node/nodes.h"

#include <vector>

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/stringutils.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/node/client.h"
#include "nc_korvath/node/store.h"
#include "nc_korvath/session/isession.h"
#include "pp/lock.h"

namespace korvath {

core::function CNodes::store("Store");

namespace {

// The object an event carries (MessageArgsWithData<boost::shared_ptr<CObject> >), or empty.
boost::shared_ptr<CObject> carriedObject(const boost::shared_ptr<MessageArgs>& args) {
  if (!args) return boost::shared_ptr<CObject>();
  // The cast checks nothing at run time, so a handler built on this must be attached only to
  // events whose args have exactly this type.
  return static_cast<MessageArgsWithData<boost::shared_ptr<CObject> >*>(args.get())->data;
}

// Absent attributes are read as an empty set.
boost::shared_ptr<IGettable> orEmpty(const boost::shared_ptr<IGettable>& attributes) {
  if (attributes) return attributes;
  // A fresh object instead of an empty pointer lets callers dereference the result without a test
  // of their own.
  return CDataObject::create(CObject::Null, "");
}

}  // namespace

// A "Node" category shared by a directory and the ones that replace it; drained when the last
// of them goes. Its tokens resolve in the directory that took it last.
class CNodes::Category {
 public:
  // The object is built before the reservation because the lookup functor handed to token::reserve
  // needs it. A failed reservation still returns a category; init detects it by the number being
  // kNoToken.
  static boost::shared_ptr<Category> reserve() {
    typedef boost::shared_ptr<CObject> (Category::*Lookup)(NodeToken);
    boost::shared_ptr<Category> category(new Category);
    Lookup lookup = &Category::getNode;
    category->m_number = token::reserve("Node", token::max, token::DerefFunctor<Category, Lookup>(category, lookup));
    return category;
  }

  ~Category() {
    if (m_number != kNoToken) token::drain(m_number);
  }

  unsigned number() const { return m_number; }

  // Moves token lookup to another directory. Nodes stay where they are: if directory A holds node
  // 5 and B takes over its category, token 5 is from then on searched in B's map, while A's own
  // getNode(5) still finds it.
  void resolveIn(const boost::shared_ptr<CNodes>& directory) {
    pp::AutoLock guard(m_lock);
    m_directory = directory;
  }

  boost::shared_ptr<CObject> getNode(NodeToken t) {
    boost::shared_ptr<CNodes> directory;
    {
      pp::AutoLock guard(m_lock);
      // The strong pointer keeps the directory alive for the call that follows; once the directory
      // is gone, its tokens resolve to an empty pointer.
      directory = m_directory.lock();
    }
    // Outside our lock: the directory takes its own.
    return directory ? directory->getNode(t) : boost::shared_ptr<CObject>();
  }

 private:
  Category() : m_number(kNoToken) {}

  unsigned m_number;
  pp::Lock m_lock;
  // Weak because the directory owns the category: a strong pointer back would form a cycle and
  // neither would ever be destroyed.
  boost::weak_ptr<CNodes> m_directory;
};

boost::shared_ptr<CNodes> CNodes::create(const boost::shared_ptr<CObject>& parent, const char* name) {
  return create(parent, name, boost::shared_ptr<CNodes>());
}

boost::shared_ptr<CNodes> CNodes::create(const boost::shared_ptr<CObject>& parent, const char* name,
                                         const boost::shared_ptr<CNodes>& replaced) {
  boost::shared_ptr<CNodes> nodes(new CNodes(parent, name));
  // init is a separate step since it hands out a shared pointer to the directory, which the
  // constructor cannot do. When no category can be reserved, the half-built directory is dropped
  // and the caller gets an empty pointer.
  if (!nodes->init(replaced)) return boost::shared_ptr<CNodes>();
  return nodes;
}

CNodes::CNodes(const boost::shared_ptr<CObject>& parent, const char* name)
    : CBaseObject(parent, "Nodes", "", name), m_unindexed(0) {}

CNodes::~CNodes() {
  // Before the category goes with m_category: another directory may still draw from it.
  for (const auto& entry : m_nodes) token::dealloc(entry.first);
}

bool CNodes::init(const boost::shared_ptr<CNodes>& replaced) {
  m_category = replaced ? replaced->m_category : boost::shared_ptr<Category>();
  if (!m_category) m_category = Category::reserve();
  if (m_category->number() == kNoToken) return false;
  m_category->resolveIn(boost::static_pointer_cast<CNodes>(self()));
  return true;
}

unsigned CNodes::tokenCategory() const { return m_category ? m_category->number() : kNoToken; }

boost::shared_ptr<CObject> CNodes::findOrMakeNode(NodeType type, const boost::shared_ptr<IGettable>& attributes) {
  boost::shared_ptr<IGettable> spec = orEmpty(attributes);
  // One hold across the lookup and the creation: two callers never make two nodes.
  scoped_lock<mutex> guard(m_lock);
  boost::shared_ptr<CNode> node = findNode(type, spec);
  if (!node) node = createNode(type, spec);
  return node;
}

boost::shared_ptr<CObject> CNodes::addNode(NodeType type, const boost::shared_ptr<IGettable>& attributes) {
  return findOrMakeNode(type, attributes);
}

boost::shared_ptr<CObject> CNodes::getNode(NodeToken t) {
  scoped_lock<mutex> guard(m_lock);
  Nodes::const_iterator it = m_nodes.find(t);
  if (it == m_nodes.end()) return boost::shared_ptr<CObject>();
  return it->second;
}

boost::shared_ptr<CObject> CNodes::getNode(NodeType type, const boost::shared_ptr<IGettable>& attributes) {
  // Read before the lock is taken, so the lock covers only the walk. The map is ordered by token,
  // so among equal names the lowest token wins.
  std::string wanted = orEmpty(attributes)->getTaggedVal(tagName, "");
  scoped_lock<mutex> guard(m_lock);
  for (const auto& entry : m_nodes) {
    const boost::shared_ptr<CNode>& node = entry.second;
    if (node->type() == type && iequals(node->getTaggedVal(tagName, ""), wanted)) return node;
  }
  return boost::shared_ptr<CObject>();
}

void CNodes::enumerate(NodeType type, const EnumFunctionsCallback& callback) {
  if (callback.empty()) return;
  scoped_lock<mutex> guard(m_lock);
  for (const auto& entry : m_nodes) {
    // The callback runs inside the walk: it must not remove the node it is given, since erasing
    // that entry would invalidate the loop's iterator.
    if (entry.second->type() == type) callback(entry.second);
  }
}

bool CNodes::removeNode(NodeToken t) {
  scoped_lock<mutex> guard(m_lock);
  Nodes::iterator entry = m_nodes.find(t);
  if (entry == m_nodes.end()) return false;
  removeEntry(entry);
  return true;
}

bool CNodes::removeNode(const CNode& node) {
  scoped_lock<mutex> guard(m_lock);
  Nodes::iterator entry = m_nodes.find(node.token());
  if (entry == m_nodes.end() || entry->second.get() != &node) return false;
  removeEntry(entry);
  return true;
}

void CNodes::clear() {
  scoped_lock<mutex> guard(m_lock);
  // Takes the first entry anew on each pass because removeEntry invalidates the iterator. Closing
  // comes before removal, so a node can still be found by its token while it closes.
  while (!m_nodes.empty()) {
    Nodes::iterator first = m_nodes.begin();
    first->second->close();
    removeEntry(first);
  }
}

void CNodes::removeEntry(Nodes::iterator entry) {
  // Copied because erase destroys the key it is read from. The number is given back last: once
  // free it may be issued again, and by then neither index nor map may still hold it.
  const NodeToken t = entry->first;
  removeFromIndex(t);
  m_nodes.erase(entry);
  token::dealloc(t);
}

// Looks first for an explicit node number, then for equal attributes. The type argument is
// ignored, so a node of any type can be returned.
boost::shared_ptr<CNode> CNodes::findNode(NodeType, const boost::shared_ptr<IGettable>& attributes) {
  scoped_lock<mutex> guard(m_lock);
  int wanted = attributes->getTaggedVal(tagNode, -1);
  // A number that is stored decides at once, without comparing the other attributes; one that is
  // not stored falls through to the comparison.
  if (wanted != -1) {
    Nodes::const_iterator it = m_nodes.find(static_cast<NodeToken>(wanted));
    if (it != m_nodes.end()) return it->second;
  }
  // A single node outside the index forces the full walk, because it could match without sharing a
  // key. Both paths go in token order, so they agree on which match comes first.
  if (m_unindexed > 0) {
    for (const auto& entry : m_nodes) {
      if (entry.second->compare(attributes)) return entry.second;
    }
    return boost::shared_ptr<CNode>();
  }
  // Only nodes that share the key can be equal: the first of them, in token order, that is.
  std::unordered_map<std::string, std::set<NodeToken> >::const_iterator bucket =
      m_byKey.find(CClientLocator::indexKey(*attributes));
  if (bucket == m_byKey.end()) return boost::shared_ptr<CNode>();
  for (NodeToken t : bucket->second) {
    Nodes::const_iterator it = m_nodes.find(t);
    if (it != m_nodes.end() && it->second->compare(attributes)) return it->second;
  }
  return boost::shared_ptr<CNode>();
}

boost::shared_ptr<CNode> CNodes::createNode(NodeType type, const boost::shared_ptr<IGettable>& attributes) {
  scoped_lock<mutex> guard(m_lock);
  // The token is drawn first because the node is built with it. Every exit without a node must
  // give it back: a kGateway request, for example, takes a number, builds nothing and returns the
  // number.
  NodeToken t = token::alloc(tokenCategory());
  if (t == kNoToken) return boost::shared_ptr<CNode>();  // every node number is in use
  boost::shared_ptr<CNode> node;
  if (type == kClient) node = CClient::create(self(), t, attributes);
  if (!node) {
    token::dealloc(t);
    return node;
  }
  m_nodes[t] = node;
  addToIndex(t, *node);
  return node;
}

// Address and transport of a stored node must change through here; otherwise it stays filed under
// its old key and findNode misses it at the new address. The change is applied even when the node
// is not stored.
void CNodes::changeKey(CNode& node, const std::function<void()>& change) {
  scoped_lock<mutex> guard(m_lock);
  change();
  const NodeToken t = node.token();
  Nodes::const_iterator it = m_nodes.find(t);
  if (it == m_nodes.end() || it->second.get() != &node) return;  // not stored (yet, or any more)
  // Works after the change because the old key comes from m_keyOf, not from the node: if node 7
  // was filed under A and now yields B, it leaves set A and joins set B.
  removeFromIndex(t);
  addToIndex(t, node);
}

void CNodes::addToIndex(NodeToken t, const CNode& node) {
  if (node.type() == kGateway || node.type() == kControl) {
    ++m_unindexed;
    return;
  }
  const std::string key = CClientLocator::indexKey(node);
  m_byKey[key].insert(t);
  // Remembers the key as filed, so that removal does not depend on the node's current values.
  m_keyOf[t] = key;
}

// Call it once for each token addToIndex took. A token without a remembered key counts as
// unindexed, so an unknown one would lower the unsigned count, wrapping it from 0 and sending
// every later attribute search through the full walk.
void CNodes::removeFromIndex(NodeToken t) {
  std::map<NodeToken, std::string>::iterator it = m_keyOf.find(t);
  if (it == m_keyOf.end()) {
    --m_unindexed;
    return;
  }
  std::unordered_map<std::string, std::set<NodeToken> >::iterator bucket = m_byKey.find(it->second);
  if (bucket != m_byKey.end()) {
    bucket->second.erase(t);
    // Emptied sets are dropped so that addresses no longer in use do not pile up in the index.
    if (bucket->second.empty()) m_byKey.erase(bucket);
  }
  m_keyOf.erase(it);
}

// --- store loading and core events ---------------------------------------------------------

void CNodes::onStart(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {
  switch (core::appType()) {
    case AppControl:
      enumStoreForClients();
      enumStoreForGateways();
      break;
    case AppSlave:
    case AppStudent:
    case AppNotifyConsole:
      enumStoreForGateways();
      break;
    default:
      break;
  }
}

void CNodes::onStop(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}

void CNodes::onFindStarted(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}

void CNodes::enumStoreForClients() {
  boost::shared_ptr<IStore> st = boost::dynamic_pointer_cast<IStore>(store());
  if (!st) return;
  boost::shared_ptr<CNodes> me = boost::static_pointer_cast<CNodes>(self());
  // The captured shared pointer keeps the directory alive as long as the store holds the callback.
  // No lock is held around the enumeration; each callback takes it for itself.
  st->enumerate(kClientEntity, [me](EntityId id, const boost::shared_ptr<CObject>& object) {
    me->enumStoreCallbackForClients(id, object);
  });
}

void CNodes::enumStoreForGateways() {
  boost::shared_ptr<IStore> st = boost::dynamic_pointer_cast<IStore>(store());
  if (!st) return;
  boost::shared_ptr<CNodes> me = boost::static_pointer_cast<CNodes>(self());
  st->enumerate(kGatewayEntity, [me](EntityId id, const boost::shared_ptr<CObject>& object) {
    me->enumStoreCallbackForGateways(id, object);
  });
}

void CNodes::enumStoreCallbackForClients(EntityId id, const boost::shared_ptr<CObject>& object) {
  boost::shared_ptr<IGettable> attributes = boost::dynamic_pointer_cast<IGettable>(object);
  if (!attributes) return;
  // Held across both lookups and the creation, so no other thread can add the same machine in
  // between.
  scoped_lock<mutex> guard(m_lock);
  // The enum in the first argument picks the overload: kClientEntity searches by entity id,
  // kClient below by attributes, which catches a machine that is already known without this id.
  if (findNode(kClientEntity, id)) return;
  if (findNode(kClient, attributes)) return;
  createNode(kClient, attributes);
}

void CNodes::enumStoreCallbackForGateways(EntityId id, const boost::shared_ptr<CObject>& object) {
  boost::shared_ptr<IGettable> attributes = boost::dynamic_pointer_cast<IGettable>(object);
  if (!attributes) return;
  scoped_lock<mutex> guard(m_lock);
  if (findNode(kGatewayEntity, id)) return;
  // There is no gateway node class, so nothing is made.
  boost::shared_ptr<CNode> node = createNode(kGateway, attributes);
  if (node) node->setEntityId(id);
}

boost::shared_ptr<CNode> CNodes::findNode(EntityType etype, EntityId id) {
  scoped_lock<mutex> guard(m_lock);
  // The index knows nothing of entity ids, so this walks every node.
  for (const auto& entry : m_nodes) {
    if (entry.second->getEntityType() == etype && entry.second->getEntityId() == id) return entry.second;
  }
  return boost::shared_ptr<CNode>();
}

void CNodes::onClientLocated(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>& args) {
  boost::shared_ptr<IGettable> attributes = boost::dynamic_pointer_cast<IGettable>(carriedObject(args));
  if (!attributes) return;
  boost::shared_ptr<ISettable> node = boost::dynamic_pointer_cast<ISettable>(findOrMakeNode(kClient, attributes));
  std::string name = attributes->getTaggedVal(tagName, "");
  // Also applied to a node that already existed, so a renamed machine keeps its node and token; an
  // empty name leaves the old one. The name is not part of the index key, so changeKey is not
  // needed.
  if (node && !name.empty()) node->setTaggedVal(tagName, name);
}

void CNodes::onSessionConnected(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>& args) {
  boost::shared_ptr<ISession> session = boost::dynamic_pointer_cast<ISession>(carriedObject(args));
  if (!session) return;
  // A session without a node, or with one of another class, casts to an empty pointer, which
  // deDupe ignores.
  deDupe(boost::dynamic_pointer_cast<CNode>(session->node()));
}

void CNodes::deDupe(const boost::shared_ptr<CNode>& node) {
  if (!node || node->type() != kClient) return;
  std::string name = node->getTaggedVal(tagName, "");
  std::string mac = node->getTaggedVal(tagMacAddress, "");
  int transport = node->getTaggedVal(tagTransport, 0);
  scoped_lock<mutex> guard(m_lock);
  std::vector<boost::shared_ptr<CNode> > same;
  for (const auto& entry : m_nodes) {
    const boost::shared_ptr<CNode>& other = entry.second;
    if (other->type() != kClient) continue;
    if (iequals(other->getTaggedVal(tagName, ""), name) && iequals(other->getTaggedVal(tagMacAddress, ""), mac) &&
        other->getTaggedVal(tagTransport, 0) == transport) {
      same.push_back(other);
    }
  }
  // Duplicates are only collected; nothing merges them.
}

boost::shared_ptr<CNodeLocator> CNodes::makeLocator(NodeType type, const boost::shared_ptr<IGettable>& attributes) {
  if (!attributes) return boost::shared_ptr<CNodeLocator>();
  // Controls get a client locator too, so here they are told apart by transport, address and MAC
  // address rather than by name. Types not listed, such as departments, give an empty pointer.
  if (type == kClient || type == kControl) return CClientLocator::create(attributes);
  if (type == kGateway) return CGatewayLocator::create(attributes);
  return boost::shared_ptr<CNodeLocator>();
}

}  // namespace korvath
