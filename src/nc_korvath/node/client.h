/*
 * Specialises CNode for client machines. The constructor and init() are protected, so outside code
 * goes through create() and receives either an initialised client or null. Incoming messages enter
 * at messageHandlerInvoker(), which uses the static table to reach the handlers.
 */
#ifndef KORVATH_NODE_CLIENT_H
#define KORVATH_NODE_CLIENT_H

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/message.h"
#include "nc_korvath/node/node.h"

namespace korvath {

// A student machine, the one kind of node the console makes.
class CClient : public CNode {
 public:
  static boost::shared_ptr<CClient> create(const boost::shared_ptr<CObject>& parent, NodeToken token,
                                           const boost::shared_ptr<IGettable>& attributes);

  bool messageHandlerInvoker(const CMessage& message) override;
  boost::shared_ptr<CNodeLocator> locator() const override;
  bool commit() override;
  bool erase() override;
  bool isRemovable() override;

  using CNode::setTaggedVal;
  // Overriding one overload hides the inherited ones, so the using line above is needed to keep
  // the int and string setters callable.
  void setTaggedVal(Tag tag, bool value) override;

  void onConnected(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onDisconnected(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);

 protected:
  CClient(const boost::shared_ptr<CObject>& parent, NodeToken token);
  // Copies the connect attributes, each with its default.
  bool init(const boost::shared_ptr<IGettable>& attributes);

 private:
  static const MessageHandlerEntry<CClient> m_messagehandlers[];
};

}  // namespace korvath

#endif  // KORVATH_NODE_CLIENT_H
