#include "nc_korvath/session/qdrsession.h"

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/tags.h"
#include "plugin/page/MessageController.h"

namespace korvath {

const MessageHandlerEntry<CQdrSession> CQdrSession::m_messagehandlers[] = {
    {MSG_ACCEPTED, 0, {&CQdrSession::onAccepted}},
    {MSG_REJECTED, 0, {&CQdrSession::onRejected}},
    {MSG_NULL, 0, {nullptr}},
};

CQdrSession::CQdrSession(const boost::shared_ptr<CObject>& parent, SessionToken token)
    : CSession(parent, kQdrSession, token), m_pMessageController(nullptr), m_protocol_context(-1) {}

pp::MessageKey CQdrSession::eventKey(uint32_t alsoAbout, bool replaceable) const {
  pp::MessageKey key;
  key.about = static_cast<uint32_t>(transportSessionId());
  key.alsoAbout = alsoAbout;
  key.replaceable = replaceable;
  return key;
}

void CQdrSession::postEvent(std::string text, uint32_t alsoAbout, bool replaceable) {
  if (m_pMessageController) m_pMessageController->SendToWeb(std::move(text), eventKey(alsoAbout, replaceable));
}

bool CQdrSession::postPicture(const pp::Picture& picture, const pp::MessageKey& key) {
  return m_pMessageController && m_pMessageController->SendPicture(picture, key);
}

CQdrSession::~CQdrSession() {
  if (m_protocol && m_protocol_context != -1) m_protocol->deallocContext(m_protocol_context);
}

boost::shared_ptr<CQdrSession> CQdrSession::create(const boost::shared_ptr<CObject>&, SessionToken,
                                                   const boost::shared_ptr<IGettable>&, const NotifyCallback&,
                                                   NodeType) {
  return boost::shared_ptr<CQdrSession>();
}

boost::shared_ptr<CQdrSession> CQdrSession::accept(const boost::shared_ptr<CObject>&, SessionToken,
                                                   const boost::shared_ptr<IGettable>&, const NotifyCallback&) {
  return boost::shared_ptr<CQdrSession>();
}

void CQdrSession::reject(const boost::shared_ptr<CObject>&, const boost::shared_ptr<IGettable>&) {}

void CQdrSession::start() {}

void CQdrSession::stop() {}

bool CQdrSession::init(const boost::shared_ptr<IGettable>& attributes, const NotifyCallback& callback, NodeType type) {
  const bool ok = CSession::init(attributes, callback, type);
  setTaggedVal(tagProtocol, static_cast<int>(kNcProtocol));
  if (!ok || !initProtocol()) return false;
  setTaggedVal(tagMaxTransportPacket, 928);
  setTaggedVal(tagPalSize, 256);
  setTaggedVal(tagCodePage, 0);
  setStatus(kSessionInitialized);
  return true;
}

bool CQdrSession::initProtocol() {
  boost::shared_ptr<IProtocol> codec = boost::dynamic_pointer_cast<IProtocol>(protocol());
  if (!codec) return false;
  m_protocol = codec;
  m_protocol_context = codec->allocContext(selfValues());
  return m_protocol_context != -1;
}

bool CQdrSession::messageHandlerInvoker(const CMessage& message) {
  if (invokeMessageHandler(*this, m_messagehandlers, message)) return true;
  return CSession::messageHandlerInvoker(message);
}

int CQdrSession::close() { return 0; }

int CQdrSession::disconnect() { return 0; }

void CQdrSession::setTaggedVal(Tag tag, int value) {
  if (tag == tagMaxPacketSize) return;
  CSession::setTaggedVal(tag, value);
}

bool CQdrSession::isActiveClientConnection() const {
  SessionStatus s = kSessionInitializing;
  getStatus(&s);
  return s == kSessionConnecting || s == kSessionConnected || s == kSessionAuthenticating || s == kSessionAccepted;
}

bool CQdrSession::isClientConnection() const { return true; }

boost::shared_ptr<CObject> CQdrSession::selfObject() { return weak_from_this().lock(); }

boost::shared_ptr<IGettable> CQdrSession::selfValues() {
  boost::shared_ptr<CObject> self = selfObject();
  if (!self) return boost::shared_ptr<IGettable>();
  return boost::shared_ptr<IGettable>(self, static_cast<IGettable*>(this));
}

boost::shared_ptr<ISettable> CQdrSession::selfTarget() {
  boost::shared_ptr<CObject> self = selfObject();
  if (!self) return boost::shared_ptr<ISettable>();
  return boost::shared_ptr<ISettable>(self, static_cast<ISettable*>(this));
}

int CQdrSession::parsePacket(const void* data, size_t length, const boost::shared_ptr<ISettable>& target,
                             ProtocolCmd* cmd) {
  *cmd = kUndefinedCmd;
  // The codec reads nothing from a packet without its command word and calls that success;
  // here it is a packet that failed to parse.
  if (!data || length < 2) return kParsingError;
  if (!m_protocol) return kNoContextError;
  return m_protocol->parse(m_protocol_context, data, length, target, cmd);
}

int CQdrSession::formatAndSend(int context, ProtocolCmd cmd, const boost::shared_ptr<IGettable>& values,
                               unsigned flags) {
  if (context == -1 || !m_protocol) return 0;
  std::vector<boost::shared_ptr<Blob> > packets;
  m_protocol->format(context, cmd, values, flags & (kNoCompress | kNoEncrypt), packets);
  return send(packets, (flags & kSendIfIdle) != 0);
}

int CQdrSession::send(const std::vector<boost::shared_ptr<Blob> >& blobs, bool sendIfIdle) {
  const int transport = transportSessionId();
  if (transport == -1) return 0;
  for (const boost::shared_ptr<Blob>& blob : blobs) {
    if (!blob || !blob->data()) continue;
    SendParams params = {transport, blob->data(), blob->length(), 0, sendIfIdle};
    send(params);
  }
  return 0;
}

int CQdrSession::sendOwn(ProtocolCmd cmd) { return formatAndSend(m_protocol_context, cmd, selfValues(), 0); }

}  // namespace korvath
