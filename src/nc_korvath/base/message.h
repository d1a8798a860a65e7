#ifndef KORVATH_BASE_MESSAGE_H
#define KORVATH_BASE_MESSAGE_H

#include <cstdint>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/object.h"

namespace korvath {

class Blob;
class CDataObject;

enum Message {
  MSG_NULL = 0, MSG_EVENT, MSG_HELLO, MSG_BREAK, MSG_QUIT, MSG_EXEC, MSG_PERFORM, MSG_START,
  MSG_STOP, MSG_CANCEL, MSG_COMMIT, MSG_ERASE, MSG_FIND, MSG_CONNECT, MSG_DISCONNECT, MSG_ACCEPT,
  MSG_REJECT, MSG_ACCEPTED, MSG_REJECTED, MSG_NOTIFY, MSG_STATUSCHANGED, MSG_CHATJOIN,
  MSG_CHATLEAVE, MSG_CHATCLOSE, MSG_CHAT, MSG_ATTACH, MSG_DETACH, MSG_NEWSCRAPE,
  MSG_REMOTESCREENINFO, MSG_FRAMEBEGIN, MSG_FRAMEEND, MSG_PALETTE, MSG_KEYSTATECHANGED,
  MSG_THUMBNAIL, MSG_CONNECTED, MSG_DISCONNECTED, MSG_INVENTORY, MSG_SURVEY
};

// The number a MSG_EVENT carries in its extra value.
enum CoreEvent {
  FindStartedEvt = 0, FindFinishedEvt, ClientLocatedEvt, ClientFoundEvt, ClientStoredEvt,
  ClientRetrievedEvt, ClientErasedEvt, SessionInitializedEvt, SessionConnectedEvt,
  SessionDisconnectedEvt, SessionClosedEvt, GatewayStoredEvt, GatewayRetrievedEvt,
  GatewayErasedEvt, KeyboardLayoutChangedEvt, ControlAttachedEvt, ControlDetachedEvt,
  ChannelChangedEvt, MessageReceivedEvt, StudentNameChangedEvt, StudentUIReceivedEvt,
  SettingsReceivedEvt, NetworkConnectedEvt, NetworkDisconnectedEvt, ClientExcludeFromRecentEvt
};

// The notification value of a MSG_NOTIFY.
enum CoreNotification {
  CN_CHAT = 1,
  CN_CHATMEMBERJOINED = 2,
  CN_CHATMEMBERLEFT = 3,
  CN_CHATCLOSE = 4,
  CN_STATUSCHANGED = 5,
  CN_FINDSTATUSCHANGED = 5,
  CN_SESSIONSTATUSCHANGED = 5,
  CN_VIEWSTATUSCHANGED = 5,
  CN_VIEWINVALIDATED = 6,
  CN_LISTCLEARED = 7,
  CN_LISTUPDATED = 8,
  CN_LISTITEMADDED = 9,
  CN_LISTITEMREMOVED = 10,
  CN_RENDERERSTATUS = 11,
  CN_KEYSTATECHANGED = 12,
  CN_PENDINGSESSION = 13,
  CN_SHOWSTART = 14,
  CN_SHOWEND = 15,
  CN_MESSAGEADDED = 16,
  CN_PENDINGCHAT = 17,
  CN_LOCKKEYBOARD = 18,
  CN_UNLOCKKEYBOARD = 19,
  CN_LOCKMOUSE = 20,
  CN_UNLOCKMOUSE = 21,
  CN_SURVEY = 22,
  CN_SURVEYCANCELLED = 23,
  CN_SHOWSURVEYRESULT = 24,
  CN_HIDESURVEYRESULT = 25,
  CN_SURVEYRESULTUPDATED = 26,
  CN_LESSONDETAILSUPDATED = 27,
  CN_SETTINGSUPDATED = 28,
  CN_ACTION = 29,
  CN_THUMBVIEWUPDATED = 30,
  CN_INVENTORYUPDATED = 31,
  CN_STUDENT_REGISTER = 32,
  CN_SOS = 33,
  CN_SOS_CANCELLED = 34,
  CN_ANNOUNCE_CLIENT = 35
};

// Base of every message argument object. A handler converts it to the payload type its
// message implies.
struct MessageArgs {};

template <class T>
struct MessageArgsWithData : public MessageArgs {
  T data;

  MessageArgsWithData() : data() {}
  explicit MessageArgsWithData(const T& value) : data(value) {}

  static boost::shared_ptr<MessageArgsWithData<T> > create(const T& value) {
    return boost::make_shared<MessageArgsWithData<T> >(value);
  }
  static boost::shared_ptr<MessageArgsWithData<T> > create() { return boost::make_shared<MessageArgsWithData<T> >(); }
};

enum SessionError { kSessionOk = 0, kSessionWrongProtocolVer = 1 };

struct AcceptedData {
  SessionError sessionError;
  AcceptedData() : sessionError(kSessionOk) {}
  explicit AcceptedData(SessionError e) : sessionError(e) {}
};

struct NewScrapeData {
  boost::shared_ptr<Blob> blob;
};

struct BreakData {
  std::string filename;
  int32_t line;
  BreakData() : line(0) {}
};

struct NotifyInfo {
  int32_t notification;
  int32_t error;
  int32_t context;
  int32_t extra;
};

struct NotifyMessageArgs : public MessageArgs {
  NotifyInfo info;

  NotifyMessageArgs(int notification, int error, int context, int extra)
      : info{notification, error, context, extra} {}

  static boost::shared_ptr<NotifyMessageArgs> create(int notification, int error, int context, int extra) {
    return boost::make_shared<NotifyMessageArgs>(notification, error, context, extra);
  }
};

// One message: what a handler table is asked to handle.
class CMessage {
 public:
  CMessage(Message message, const boost::shared_ptr<CObject>& target, const boost::shared_ptr<CObject>& sender,
           const boost::shared_ptr<MessageArgs>& args, int32_t extra)
      : m_message(message), m_target(target), m_sender(sender), m_args(args), m_extra(extra) {}

  Message message() const { return m_message; }
  int32_t extra() const { return m_extra; }
  const boost::shared_ptr<CObject>& target() const { return m_target; }
  const boost::shared_ptr<CObject>& sender() const { return m_sender; }
  const boost::shared_ptr<MessageArgs>& args() const { return m_args; }

 private:
  Message m_message;
  boost::shared_ptr<CObject> m_target;
  boost::shared_ptr<CObject> m_sender;
  boost::shared_ptr<MessageArgs> m_args;
  int32_t m_extra;
};

// A member operation of T (or of one of its bases) that handles a message.
template <class T>
struct CMessageHandler {
  typedef void (T::*function)(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  function m_func;

  // The vptr check is off here only: GCC's checker reports a call through a pointer to a
  // member of a non-polymorphic mixin base (CNotifyImpl<T>::onNotify) as a type mismatch.
#if defined(__GNUC__) && !defined(__clang__)
  __attribute__((no_sanitize("vptr")))
#endif
  void operator()(T& target, const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args) const {
    (target.*m_func)(sender, args);
  }
};

// One row of a class's handler table; the table ends with a MSG_NULL row.
template <class T>
struct MessageHandlerEntry {
  Message message;
  int32_t extra;
  CMessageHandler<T> handler;
};

// Runs the first row of T's own table that matches both message and extra. The caller walks
// the base class's table next when this returns false.
template <class T>
bool invokeMessageHandler(T& target, const MessageHandlerEntry<T>* table, const CMessage& message) {
  for (const MessageHandlerEntry<T>* row = table; row->message != MSG_NULL; ++row) {
    if (row->message != message.message() || row->extra != message.extra()) continue;
    if (!row->handler.m_func) return false;
    // Shares held for the call: the handler may drop other references to them.
    boost::shared_ptr<CObject> keep_target = message.target();
    boost::shared_ptr<CObject> sender = message.sender();
    boost::shared_ptr<MessageArgs> args = message.args();
    row->handler(target, sender, args);
    return true;
  }
  return false;
}

}  // namespace korvath

#endif  // KORVATH_BASE_MESSAGE_H
