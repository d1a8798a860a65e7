#ifndef PLUGIN_ZA_ZUDAZOVERAROVUVO_H
#define PLUGIN_ZA_ZUDAZOVERAROVUVO_H

#include <string>

// What a session reports to the controller. Called on a connection thread,
// or on the gateway timer thread for a failed keep-alive.
class ZA_ZUdazoveRarovuvo {
 public:
  virtual void OnCommandProcessed(int sessionID, int command) = 0;
  // The session has closed its socket and is disconnected.
  virtual void OnDisconnected(int sessionID) = 0;
  // The session met a socket error and is aborted; its event is posted.
  virtual void OnSocketError(int sessionID, int sockError, int addError) = 0;
  // A gateway announced a student machine at `clientAddress`; `token` is the
  // gateway session's id.
  virtual void OnAnnounceClient(const std::string& clientAddress, int token) = 0;

 protected:
  // Listeners are not deleted through this interface.
  ~ZA_ZUdazoveRarovuvo() = default;
};

#endif  // PLUGIN_ZA_ZUDAZOVERAROVUVO_H
