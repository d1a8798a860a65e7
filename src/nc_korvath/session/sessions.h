#ifndef KORVATH_SESSION_SESSIONS_H
#define KORVATH_SESSION_SESSIONS_H

#include <map>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/interfaces.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/session/isessions.h"
#include "nc_korvath/session/session.h"

namespace korvath {

// The library's own session container: sessions by token under a recursive
// lock, with a "Session" token category of its own. Session calls made while
// the lock is held may call back into the container on the same thread.
class CSessions : public CBaseObject, public virtual ISessions, public IClearable {
 public:
  static boost::shared_ptr<CSessions> create(const boost::shared_ptr<CObject>& parent, const char* name);
  ~CSessions() override;

  bool messageHandlerInvoker(const CMessage& message) override;

  // Closes and drops every session, ascending by token.
  void clear() override;
  boost::shared_ptr<CObject> createSession(SessionType type, const boost::shared_ptr<IGettable>& attributes,
                                           const NotifyCallback& callback) override;
  boost::shared_ptr<CObject> acceptSession(SessionType type, const boost::shared_ptr<IGettable>& attributes,
                                           const NotifyCallback& callback) override;
  bool rejectSession(SessionType type, const boost::shared_ptr<IGettable>& attributes) override;
  bool closeSession(const boost::shared_ptr<CObject>& session) override;
  int nrActiveClientConnections() override;
  boost::shared_ptr<CObject> getSession(SessionToken token) override;
  boost::shared_ptr<CObject> findSession(SessionType type, const boost::shared_ptr<IGettable>& attributes) override;
  bool disconnectAll() override;

 protected:
  CSessions(const boost::shared_ptr<CObject>& parent, const char* name);
  bool init();

  // The protocol session's factory for a new (accept false) or accepted
  // (accept true) session under `token`.
  virtual boost::shared_ptr<CSession> makeSession(SessionToken token, const boost::shared_ptr<IGettable>& attributes,
                                                  const NotifyCallback& callback, bool accept);

 private:
  boost::shared_ptr<CObject> addSession(SessionType type, const boost::shared_ptr<IGettable>& attributes,
                                        const NotifyCallback& callback, bool accept);

  void onStart(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onStop(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);

  mutex m_lock;
  std::map<SessionToken, boost::shared_ptr<CSession> > m_sessions;

  static const MessageHandlerEntry<CSessions> m_messagehandlers[];
};

}  // namespace korvath

#endif  // KORVATH_SESSION_SESSIONS_H
