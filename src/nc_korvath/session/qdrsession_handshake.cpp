// The connect handshake (accept, reject, select) and the handshake and keep-alive sends.

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/messager.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/session/qdrsession.h"

namespace korvath {

namespace {

// Posts a message that names the same object in both object positions, so the handling of a parsed
// packet continues in a message handler and not inside the packet callback. The result is false
// when there is no messager instance or self is empty.
bool sendToSelf(const boost::shared_ptr<CObject>& self, Message message, const boost::shared_ptr<MessageArgs>& args) {
  boost::shared_ptr<messager> m = messager::getInstance();
  if (!m || !self) return false;
  return m->sendMessage(self, message, self, args);
}

}  // namespace

// Parses into the session itself, then compares versions and posts the verdict. With a local
// version of 3 and a peer value of 4 the result is kSessionWrongProtocolVer; a peer at 3 or lower
// gives kSessionOk, and so does an absent tag, which reads as 0.
void CQdrSession::handleAccepted(const void* data, unsigned length) {
  ProtocolCmd cmd = kUndefinedCmd;
  const int result = parsePacket(data, length, selfTarget(), &cmd);
  if (result != kNoError) {
    OnError(result);
    return;
  }
  const unsigned peerVersion = static_cast<unsigned>(getTaggedVal(tagProtocolVer, 0));
  const AcceptedData accepted(m_protocol && m_protocol->version() < peerVersion ? kSessionWrongProtocolVer
                                                                                 : kSessionOk);
  sendToSelf(selfObject(), MSG_ACCEPTED, MessageArgsWithData<AcceptedData>::create(accepted));
}

void CQdrSession::onAccepted(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>& args) {
  // The same message drives several steps, told apart by the current status. If nothing else
  // changes the status, the first accept moves Connecting to Authenticating and logs in. The
  // second connects at once when tagAwaitAccept is false; when it is true, the session first waits
  // for the user and a third accept connects it.
  const bool awaitAccept = getTaggedVal(tagAwaitAccept, false);
  // Only handleAccepted sends this message, always with its data.
  if (!args) return;
  const AcceptedData& accepted = boost::static_pointer_cast<MessageArgsWithData<AcceptedData> >(args)->data;
  if (accepted.sessionError != kSessionOk) {
    setStatus(kSessionAborted);
    return;
  }
  const SessionStatus current = status();
  if (current == kSessionConnecting) {
    setStatus(kSessionAuthenticating);
    login(true);
  } else if (!awaitAccept || current == kSessionAwaitingUserAcknowledgement) {
    setStatus(kSessionConnected);
    select();
    sysinfo();
    monitorinfo();
    requestbattery();
    requestwlan();
  } else {
    setStatus(kSessionAwaitingUserAcknowledgement);
    select();
  }
}

void CQdrSession::handleRejected(const void* data, unsigned length) {
  // Read into a scratch object first: a reject whose reason is out of range carries no code,
  // and must not leave the code of an earlier reject behind.
  boost::shared_ptr<CDataObject> values = CDataObject::create(selfObject(), "");
  if (!values) return;
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, values, &cmd) != kNoError) return;
  // Both values must be stored before the message is posted, because the message carries no
  // arguments and onRejected reads the code back from the session. The defaults 0 and "" overwrite
  // what an earlier reject left.
  setTaggedVal(tagRejectCode, values->getTaggedVal(tagRejectCode, 0));
  setTaggedVal(tagRejectString, values->getTaggedVal(tagRejectString, ""));
  sendToSelf(selfObject(), MSG_REJECTED, boost::shared_ptr<MessageArgs>());
}

void CQdrSession::onRejected(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {
  const int code = getTaggedVal(tagRejectCode, 0);
  pp::AutoLock guard(m_lock);
  // CSession's constructor starts the transport session id at -1; with that value a late reject
  // leaves the status unchanged.
  if (transportSessionId() == -1) return;
  setStatus(code == kRemoteAuthenticationFailed ? kSessionAuthenticationFailed : kSessionRejected);
}

void CQdrSession::handleSelect(const void* data, unsigned length) {
  ProtocolCmd cmd = kUndefinedCmd;
  if (parsePacket(data, length, selfTarget(), &cmd) != kNoError) return;
  // The packet's values are stored whatever the status is, but only a session in kSessionAccepted
  // acts on them. The parse has to precede isProductCompatible, which judges the peer by tagged
  // values of this session.
  if (status() != kSessionAccepted) return;
  if (isProductCompatible()) {
    setStatus(kSessionConnected);
    sysinfo();
  } else {
    setStatus(kSessionRejecting);
  }
}

void CQdrSession::handleAcceptedSelect(const void*, unsigned) { flush(true); }

void CQdrSession::onAccept(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}

void CQdrSession::OnError(int) {}

void CQdrSession::tickleError(int) {}

void CQdrSession::login(bool speculative) {
  // Stored before sendOwn, so the flag is already in place when the login command is put together.
  setTaggedVal(tagSpeculativeLogin, speculative);
  sendOwn(kLoginCmd);
}

void CQdrSession::flush(bool) {
  setTaggedVal(tagResetCompressor, true);
  sendOwn(kFlushCmd);
}

void CQdrSession::select() { sendOwn(kSelectCmd); }

void CQdrSession::sysinfo() { sendOwn(kSysInfoCmd); }

void CQdrSession::monitorinfo() { sendOwn(kMonitorInfoCmd); }

void CQdrSession::requestbattery() { sendOwn(kRequestBatteryCmd); }

void CQdrSession::requestwlan() { sendOwn(kRequestWlanCmd); }

void CQdrSession::tickle() {
  // A keep-alive is sent only while connected; during the handshake or after an abort the call
  // does nothing.
  if (status() != kSessionConnected) return;
  formatAndSend(m_protocol_context, kTickleCmd, selfValues(), kNoCompress | kNoEncrypt | kSendIfIdle);
}

}  // namespace korvath
