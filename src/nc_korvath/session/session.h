#ifndef KORVATH_SESSION_SESSION_H
#define KORVATH_SESSION_SESSION_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/attached_objects_impl.h"
#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/notify_impl.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/node/node.h"
#include "nc_korvath/node/transportident.h"
#include "nc_korvath/session/isession.h"

namespace korvath {

// The base of every session: identity, type, status, the node it is attached to, its own
// tagged values, the objects attached to it, and a do-nothing default for the interface.
//
// A session is a tagged-value object. The connection attributes of the machine (the node
// tags: name, address, transport, credentials, platform, ...) live on the node, so every
// session resolved to the same node shares them; every other tag lives in the session's own
// data object.
//
// Deriving: a subclass with a handler table of its own walks it first and then calls
// CSession::messageHandlerInvoker, which walks this class's table only.
class CSession : public CBaseObject,
                 public CAttachedObjectsImpl<CSession>,
                 protected CNotifyImpl<CSession>,
                 public virtual ISession,
                 public ISettable,
                 public IGettable {
 public:
  CSession(const boost::shared_ptr<CObject>& parent, SessionType type, SessionToken token);
  ~CSession() override;

  // Creates the data object, arms the notifications and attaches the node (initNode's
  // result). The session must already be owned by a shared pointer.
  bool init(const boost::shared_ptr<IGettable>& attributes, const NotifyCallback& callback, NodeType nodeType);
  // Finds or makes the node through the "Nodes" service; true when the node took the session.
  bool initNode(const boost::shared_ptr<IGettable>& attributes, NodeType nodeType);
  // Detaches the node and takes it out of the directory that made it, so that its token number
  // is free again; the session keeps the node, and with it the node tags. Nothing is removed
  // while another session is attached to the node, nor when its entry has since gone to
  // another node. True when the directory gave the node up. The destructor does the same.
  bool releaseNode();
  void attach(SessionToken token, const NotifyCallback& callback);

  SessionStatus status() const { return m_status.load(); }
  // Stores the value and nothing else; every status change goes through here.
  void setStatus(SessionStatus status) { m_status.store(status); }
  int transportSessionId() const { return m_transportSessionId; }
  TransportIdent transportIdent() const;
  // The protocol object of the session's tagProtocol through the "Protocols" service.
  boost::shared_ptr<CObject> protocol();

  // Read under the session lock, like every change of the attached objects.
  boost::shared_ptr<CObject> getAttachedObject(const char* type, const char* name) const override;

  // Virtual operations, in slot order.
  bool messageHandlerInvoker(const CMessage& message) override;
  Token token() const override;
  virtual int close();
  virtual bool compare(const boost::shared_ptr<IGettable>& attributes) const;
  void setTaggedVal(Tag tag, int value) override;
  void setTaggedVal(Tag tag, int64_t value) override;
  void setTaggedVal(Tag tag, bool value) override;
  void setTaggedVal(Tag tag, const char* value) override;
  void setTaggedVal(Tag tag, const std::string& value) override;
  void setTaggedVal(Tag tag, const boost::shared_ptr<Blob>& value) override;
  int message(const boost::shared_ptr<IGettable>& values) override;
  virtual int jsonMessage(const boost::shared_ptr<IGettable>& values);
  int invokeAction(const boost::shared_ptr<IGettable>& values) override;
  int requestToChat() override;
  int inviteToChat(const boost::shared_ptr<CObject>& chat) override;
  int closeChat() override;
  // Older single-argument forms; nothing calls them. The interface's forms stay visible.
  using ISession::joinChat;
  using ISession::leaveChat;
  using ISession::sendChat;
  using ISession::sendSurvey;
  virtual int joinChat(const boost::shared_ptr<CObject>& chat);
  virtual int leaveChat();
  virtual int sendChat(const std::string& text);
  virtual int isSessionChatting(int chatId);
  int refreshInventory() override;
  int cancelInventory() override;
  int sendKey(Key key, bool pressed) override;
  int sendChar(uint16_t ch) override;
  int sendMouseMove(int x, int y) override;
  int sendMouseClick(int button) override;
  int sendMouseClickAt(int x, int y, int button) override;
  void updateMode() override;
  int sendMouseWheel(int delta) override;
  int getMonitorCount() const override;
  bool getMonitorInfo(int index, MonitorInfo* info) const override;
  virtual int sendSurvey(const boost::shared_ptr<IGettable>& survey);
  int sendSurveyResponse(int surveyType, const boost::shared_ptr<IGettable>& values) override;
  void handleWinData(const void* data, size_t length) override;
  void poll() override;
  void tickle() override;
  SessionType type() const override;
  boost::shared_ptr<CObject> node() const override;
  int getStatus(SessionStatus* status) const override;
  int connect() override;
  int disconnect() override;
  virtual int attachChat(const boost::shared_ptr<CObject>& chat);
  virtual int detachChat();
  virtual int attachSurvey(const boost::shared_ptr<CObject>& survey);
  virtual int detachSurvey();
  int attachView(const boost::shared_ptr<CObject>& view) override;
  int detachView() override;
  int attachThumbView(const boost::shared_ptr<CObject>& view) override;
  int detachThumbView() override;
  bool isChatting() const override;
  bool isViewing() const override;
  int attachHciDevice(const boost::shared_ptr<CObject>& device) override;
  int detachHciDevice(const boost::shared_ptr<CObject>& device) override;
  int getTaggedVal(Tag tag, int def) const override;
  int64_t getTaggedVal(Tag tag, int64_t def) const override;
  bool getTaggedVal(Tag tag, bool def) const override;
  std::string getTaggedVal(Tag tag, const std::string& def) const override;
  std::string getTaggedVal(Tag tag, const char* def) const override;
  boost::shared_ptr<Blob> getTaggedVal(Tag tag, const boost::shared_ptr<Blob>& def) const override;
  bool hasTaggedVal(Tag tag) const override;

  // Services the sessions look up by name.
  static core::function nodes;
  static core::function protocols;
  static core::function sessions;
  static core::function productization;

 protected:
  // The container of a tag: the node for the node tags, the data object for the rest; empty
  // while the session has none.
  boost::shared_ptr<CObject> getTagContainer(Tag tag) const;

  boost::shared_ptr<CObject> view() const;
  boost::shared_ptr<CObject> thumbview() const;
  boost::shared_ptr<CObject> chat() const;
  boost::shared_ptr<CObject> survey() const;
  // The node's inventory object; empty without a node.
  boost::shared_ptr<CObject> inventory() const;
  // The peer's product code suits our product and the peer runs on the browser platform.
  bool isProductCompatible() const;

  void onConnect(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onDisconnect(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onAccept(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onReject(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);

  static const MessageHandlerEntry<CSession> m_messagehandlers[];

  // The transport's initialisation sets both to the session id before the session is shared.
  SessionToken m_token;
  int m_transportSessionId;

 private:
  int attachObject(boost::shared_ptr<CObject> CSession::*member, const boost::shared_ptr<CObject>& object);
  int detachObject(boost::shared_ptr<CObject> CSession::*member);
  boost::shared_ptr<CObject> attachedObject(boost::shared_ptr<CObject> CSession::*member) const;

  boost::shared_ptr<CObject> m_view;
  boost::shared_ptr<CObject> m_thumbview;
  boost::shared_ptr<CObject> m_chat;
  boost::shared_ptr<CObject> m_survey;
  SessionType m_type;
  // Written by whichever thread handles the session's traffic, read by any.
  std::atomic<SessionStatus> m_status;
  // Both set by init; read and written atomically so that a reader never sees half a pointer.
  boost::shared_ptr<CObject> m_node;
  boost::shared_ptr<CDataObject> m_data;
  // Recursive: guards the four attached-object members, m_objs, m_protocol and the inventory lookup.
  mutable mutex m_lock;
  boost::weak_ptr<CObject> m_protocol;
};

}  // namespace korvath

#endif  // KORVATH_SESSION_SESSION_H
