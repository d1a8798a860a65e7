/*
 * Defines the contract through which the rest of the program drives one remote session, together
 * with the states, reject codes and monitor record it uses. Calls cover connecting, chat, views,
 * input, surveys and web settings, and objects such as chats and views are passed as CObject
 * pointers so that this header needs none of their types. Apart from isConnected, which is worked
 * out from getStatus, the session's operations are pure virtual and left to the implementing
 * class.
 */
#ifndef KORVATH_SESSION_ISESSION_H
#define KORVATH_SESSION_ISESSION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/protocol/keyboard_maps.h"

namespace korvath {

// A session's life-cycle state.
enum SessionStatus {
  // The numbers identify states and do not rank them by progress. A test such as status >=
  // kSessionConnected would also accept kSessionAborted (4) and kSessionClosed (11), so compare
  // with the exact state wanted.
  kSessionInitializing = 0,
  kSessionInitialized = 1,
  kSessionConnecting = 2,
  kSessionConnected = 3,
  kSessionAborted = 4,
  kSessionAuthenticating = 5,
  kSessionAuthenticationFailed = 6,
  kSessionDisconnecting = 7,
  kSessionDisconnected = 8,
  kSessionRejecting = 9,
  kSessionRejected = 10,
  kSessionClosed = 11,
  kSessionAwaitingUserAcknowledgement = 12,
  kSessionAccepting = 13,
  kSessionAccepted = 14,
  kSessionReconnecting = 15
};

// The console only ever makes kQdrSession.
enum SessionType { kQdrSession = 1, kVncSession = 2, kRdpSession = 3 };

// Why a student agent turned the connection down (the value of tagRejectCode).
enum RejectCode {
  // Zero stands for acceptance, so a reject code that was left at zero does not read as a refusal.
  kRemoteAccepted = 0,
  kRemoteAlreadyConnected = 1,
  kRemoteRejected = 2,
  kRemoteDeactivated = 3,
  kRemoteUnavailable = 4,
  kRemoteAuthenticationFailed = 5,
  kRemoteLoggedOff = 6,
  kRemoteReceivingShow = 7,
  kRemoteUnsupportedEncryption = 8,
  kMinimumEncryptionUnavailable = 9,
  kRemoteTimedOut = 10,
  kRemoteCannotWriteToLogFile = 11,
  kRemoteProductIncompatible = 12,
  kRemoteProductVersionIncompatible = 13,
  kRemoteTutorOnly = 14,
  kRemoteInvalidatedSecurity = 15,
  kRemoteFullyConnected = 16,
  kRemoteNoLoginReceived = 17,
  kRemoteNoSelectReceived = 18,
  kRemoteLoggedOn = 19,
  kRemoteWrongUser = 20,
  kRemoteNotTechConsole = 21,
  kRemoteNoSmartcardProvider = 22,
  kRemoteWrongChannel = 23
};

// One monitor of the remote machine.
struct MonitorInfo {
  int left;
  int top;
  int right;
  int bottom;
  std::string name;

  // Without these initialisers the four integers would be indeterminate in a default-made record;
  // the name starts empty by itself.
  MonitorInfo() : left(0), top(0), right(0), bottom(0) {}
  // Takes the four edges in the order left, top, right, bottom, not a position and a size. The
  // name stays empty until the caller sets it.
  MonitorInfo(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
};

// How the controller, the connection threads, the chats and the surveys drive a session.
class ISession : public virtual IBase {
 public:
  virtual SessionType type() const = 0;
  virtual boost::shared_ptr<CObject> node() const = 0;
  // 0 and the status written through the pointer; non-zero (nothing written) for a null pointer.
  virtual int getStatus(SessionStatus* status) const = 0;
  virtual int connect() = 0;
  // True only when getStatus succeeds and the state is exactly kSessionConnected. A session in
  // kSessionReconnecting, for example, returns 0 from getStatus but compares 15 with 3 and so
  // counts as not connected. If getStatus fails, the && stops at its first half and the answer is
  // false. The answer describes the moment of the call, and a later state change is not reflected
  // in it.
  virtual bool isConnected() const {
    SessionStatus status = kSessionInitializing;
    return getStatus(&status) == 0 && status == kSessionConnected;
  }
  virtual bool isActiveClientConnection() const = 0;
  virtual bool isClientConnection() const = 0;
  virtual int disconnect() = 0;
  virtual int message(const boost::shared_ptr<IGettable>& values) = 0;
  virtual int invokeAction(const boost::shared_ptr<IGettable>& values) = 0;
  virtual int requestToChat() = 0;
  virtual int inviteToChat(const boost::shared_ptr<CObject>& chat) = 0;
  virtual int closeChat() = 0;
  virtual int joinChat(const boost::shared_ptr<ISession>& member, const boost::shared_ptr<CObject>& chat) = 0;
  virtual int leaveChat(const boost::shared_ptr<ISession>& member, const boost::shared_ptr<CObject>& chat) = 0;
  virtual int sendChat(const std::string& text, const boost::shared_ptr<CObject>& data) = 0;
  virtual int attachView(const boost::shared_ptr<CObject>& view) = 0;
  virtual int detachView() = 0;
  virtual int attachThumbView(const boost::shared_ptr<CObject>& view) = 0;
  virtual int detachThumbView() = 0;
  virtual int refreshInventory() = 0;
  virtual int cancelInventory() = 0;
  // Press and release are separate calls told apart by the flag, so a full keystroke takes two of
  // them.
  virtual int sendKey(Key key, bool pressed) = 0;
  // Carries a single 16-bit unit; a character code above 65535 does not fit in one call.
  virtual int sendChar(uint16_t ch) = 0;
  virtual int sendMouseMove(int x, int y) = 0;
  virtual int sendMouseClick(int button) = 0;
  virtual int sendMouseClickAt(int x, int y, int button) = 0;
  virtual void updateMode() = 0;
  virtual int sendMouseWheel(int delta) = 0;
  virtual bool isChatting() const = 0;
  virtual bool isViewing() const = 0;
  virtual int getMonitorCount() const = 0;
  // The result is a bool, unlike getStatus, where 0 means success, so the two cannot be tested in
  // the same way.
  virtual bool getMonitorInfo(int index, MonitorInfo* info) const = 0;
  virtual int attachHciDevice(const boost::shared_ptr<CObject>& device) = 0;
  virtual int detachHciDevice(const boost::shared_ptr<CObject>& device) = 0;
  virtual int sendStudentRegister(const boost::shared_ptr<IGettable>& values) = 0;
  virtual int sendSurvey(const boost::shared_ptr<CObject>& survey) = 0;
  virtual void closeSurvey(const boost::shared_ptr<CObject>& survey) = 0;
  virtual int sendSurveyResponse(int surveyType, const boost::shared_ptr<IGettable>& values) = 0;
  // This call and the two after it return nothing, so a caller cannot learn from them whether the
  // values were delivered.
  virtual void setWebFilter(const boost::shared_ptr<IGettable>& values) = 0;
  virtual void sendURL(const boost::shared_ptr<IGettable>& values) = 0;
  virtual void setApprovedWebList(const boost::shared_ptr<IGettable>& values) = 0;
  // The data comes as a bare pointer and a byte length with no ownership expressed in the types,
  // unlike the shared pointers used for objects elsewhere in this interface.
  virtual void handleWinData(const void* data, size_t length) = 0;
  virtual void poll() = 0;
  virtual void tickle() = 0;
};

}  // namespace korvath

#endif  // KORVATH_SESSION_ISESSION_H
