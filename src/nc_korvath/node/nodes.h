#ifndef KORVATH_NODE_NODES_H
#define KORVATH_NODE_NODES_H

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/interfaces.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/node/node.h"
#include "nc_korvath/node/nodelocator.h"

namespace korvath {

class IGettable;

// The directory of known machines as the sessions see it.
class INodes : public virtual IBase {
 public:
  virtual boost::shared_ptr<CObject> getNode(NodeToken token) = 0;
  // The first node of the type whose name equals the attributes' name in any case.
  virtual boost::shared_ptr<CObject> getNode(NodeType type, const boost::shared_ptr<IGettable>& attributes) = 0;
  // The node the attributes name, made when none does; atomic under the directory's lock.
  virtual boost::shared_ptr<CObject> findOrMakeNode(NodeType type, const boost::shared_ptr<IGettable>& attributes) = 0;
  virtual boost::shared_ptr<CObject> addNode(NodeType type, const boost::shared_ptr<IGettable>& attributes) = 0;
  // Calls back for every node of the type in token order, holding the directory's lock.
  virtual void enumerate(NodeType type, const EnumFunctionsCallback& callback) = 0;
};

// The "Nodes" service: every node under a token of the directory's "Node" category.
class CNodes : public CBaseObject, public virtual INodes, public IClearable {
 public:
  // A directory with a category of its own.
  static boost::shared_ptr<CNodes> create(const boost::shared_ptr<CObject>& parent, const char* name);
  // A directory that takes over the category of the one it replaces (none: a category of its
  // own). Both draw from it until the last of them goes; tokens resolve in the new one.
  static boost::shared_ptr<CNodes> create(const boost::shared_ptr<CObject>& parent, const char* name,
                                          const boost::shared_ptr<CNodes>& replaced);
  // Gives back the numbers of the nodes it still holds; their holders keep them, parentless.
  ~CNodes() override;

  virtual bool removeNode(NodeToken token);
  // Removes the entry only when it holds this very node: a number given back may already
  // name another one.
  bool removeNode(const CNode& node);
  void clear() override;
  boost::shared_ptr<CObject> getNode(NodeToken token) override;
  boost::shared_ptr<CObject> getNode(NodeType type, const boost::shared_ptr<IGettable>& attributes) override;
  boost::shared_ptr<CObject> findOrMakeNode(NodeType type, const boost::shared_ptr<IGettable>& attributes) override;
  boost::shared_ptr<CObject> addNode(NodeType type, const boost::shared_ptr<IGettable>& attributes) override;
  void enumerate(NodeType type, const EnumFunctionsCallback& callback) override;

  // The category this directory draws from; 0xFFFFFFFF before init.
  unsigned tokenCategory() const;

  // Store loading and core events; the console registers no store and sends none of these.
  void onStart(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onStop(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onFindStarted(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  // args: MessageArgsWithData<boost::shared_ptr<CObject> > carrying the located machine's attributes.
  void onClientLocated(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  // args: MessageArgsWithData<boost::shared_ptr<CObject> > carrying the session; its node is deDuped.
  void onSessionConnected(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void enumStoreForClients();
  void enumStoreForGateways();
  void enumStoreCallbackForClients(EntityId id, const boost::shared_ptr<CObject>& object);
  void enumStoreCallbackForGateways(EntityId id, const boost::shared_ptr<CObject>& object);
  boost::shared_ptr<CNode> findNode(EntityType etype, EntityId id);
  void deDupe(const boost::shared_ptr<CNode>& node);
  static boost::shared_ptr<CNodeLocator> makeLocator(NodeType type, const boost::shared_ptr<IGettable>& attributes);

  // Runs `change` (a change of the node's address or transport) under the directory's lock
  // and moves the node in the index to match.
  void changeKey(CNode& node, const std::function<void()>& change);

  static core::function store;

 protected:
  CNodes(const boost::shared_ptr<CObject>& parent, const char* name);
  bool init(const boost::shared_ptr<CNodes>& replaced);

 private:
  typedef std::map<NodeToken, boost::shared_ptr<CNode> > Nodes;
  class Category;

  boost::shared_ptr<CNode> findNode(NodeType type, const boost::shared_ptr<IGettable>& attributes);
  boost::shared_ptr<CNode> createNode(NodeType type, const boost::shared_ptr<IGettable>& attributes);
  // The index's side of storing and erasing a node; both under m_lock.
  void addToIndex(NodeToken t, const CNode& node);
  void removeFromIndex(NodeToken t);
  // Drops the entry and gives its number back; under m_lock.
  void removeEntry(Nodes::iterator entry);

  mutex m_lock;
  Nodes m_nodes;
  // The nodes compared by client locator, by their CClientLocator::indexKey, each set in
  // token order: finding a machine by its address looks at the few nodes that share it.
  std::unordered_map<std::string, std::set<NodeToken> > m_byKey;
  std::map<NodeToken, std::string> m_keyOf;
  // Nodes of other kinds, which only a walk of every node can compare.
  size_t m_unindexed;
  boost::shared_ptr<Category> m_category;
};

}  // namespace korvath

#endif  // KORVATH_NODE_NODES_H
