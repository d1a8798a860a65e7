#ifndef KORVATH_NODE_NODE_H
#define KORVATH_NODE_NODE_H

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/interfaces.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/storable_impl.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/core/core.h"

// The kind of a known machine.
enum NodeType : int { kClient = 0, kStudent = 1, kGateway = 2, kControl = 3 };

typedef korvath::NodeToken NodeToken;

namespace korvath {

class CNodeLocator;

// A known machine as the sessions see it.
class INode : public virtual IBase {
 public:
  virtual NodeType type() const = 0;
  // Whether the attributes name this machine.
  virtual bool compare(const boost::shared_ptr<IGettable>& attributes) = 0;
  virtual bool isStored() = 0;
  virtual bool isRemovable() = 0;
  virtual boost::shared_ptr<CObject> getSession() = 0;
  virtual bool attachToSession(const boost::shared_ptr<CObject>& session) = 0;
  virtual bool detachFromSession() = 0;
  virtual boost::shared_ptr<CObject> getInventory() = 0;
  virtual bool attachToInventory(const boost::shared_ptr<CObject>& inventory) = 0;
  virtual bool detachFromInventory() = 0;
};

// The record of one known machine: its tagged values, a weak link to the session attached to
// it and the means to recognise it again (its locator). Made only by the node directory.
class CNode : public CBaseObject,
              public CGettableImpl<CDataObject>,
              public CSettableImpl<CDataObject>,
              public CStorableImpl<CNode>,
              public virtual INode {
 public:
  Token token() const override { return m_token; }

  // Does nothing; the directory calls it on every node it clears.
  virtual int close();
  virtual boost::shared_ptr<CNodeLocator> locator() const = 0;
  // Stores the node through the "Store" service; false when there is none.
  virtual bool commit();
  // Removes the node from its directory and from the store.
  virtual bool erase();

  NodeType type() const override { return m_type; }
  bool compare(const boost::shared_ptr<IGettable>& attributes) override;
  bool isStored() override;
  bool isRemovable() override;
  boost::shared_ptr<CObject> getSession() override;
  bool attachToSession(const boost::shared_ptr<CObject>& session) override;
  bool detachFromSession() override;
  boost::shared_ptr<CObject> getInventory() override;
  bool attachToInventory(const boost::shared_ptr<CObject>& inventory) override;
  bool detachFromInventory() override;

  // The tagged values, as the mixin stores them; a change of the address or the transport
  // also moves the node in its directory's index.
  void setTaggedVal(Tag tag, int value) override;
  void setTaggedVal(Tag tag, int64_t value) override;
  void setTaggedVal(Tag tag, bool value) override;
  void setTaggedVal(Tag tag, const char* value) override;
  void setTaggedVal(Tag tag, const std::string& value) override;
  void setTaggedVal(Tag tag, const boost::shared_ptr<Blob>& value) override;

  void onCommit(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onErase(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);

  static core::function store;

 protected:
  CNode(const boost::shared_ptr<CObject>& parent, NodeToken token, NodeType type, EntityType etype);
  bool init(const boost::shared_ptr<IGettable>& attributes);

  mutable mutex m_lock;

 private:
  template <typename T>
  void setValue(Tag tag, T value);

  NodeToken m_token;
  NodeType m_type;
  boost::shared_ptr<CDataObject> m_data;
  EntityType m_etype;
  EntityId m_eid;
  boost::weak_ptr<CObject> m_session;
  boost::weak_ptr<CObject> m_inventory;
};

}  // namespace korvath

#endif  // KORVATH_NODE_NODE_H
