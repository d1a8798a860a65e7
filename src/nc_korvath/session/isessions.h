#ifndef KORVATH_SESSION_ISESSIONS_H
#define KORVATH_SESSION_ISESSIONS_H

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/session/isession.h"

namespace korvath {

// A container of sessions keyed by their tokens. The core keeps one beside its service
// registry; chats and surveys resolve their members through it.
class ISessions : public virtual IBase {
 public:
  virtual boost::shared_ptr<CObject> createSession(SessionType type, const boost::shared_ptr<IGettable>& attributes,
                                                   const NotifyCallback& callback) = 0;
  virtual boost::shared_ptr<CObject> acceptSession(SessionType type, const boost::shared_ptr<IGettable>& attributes,
                                                   const NotifyCallback& callback) = 0;
  virtual bool rejectSession(SessionType type, const boost::shared_ptr<IGettable>& attributes) = 0;
  virtual bool closeSession(const boost::shared_ptr<CObject>& session) = 0;
  virtual int nrActiveClientConnections() = 0;
  virtual boost::shared_ptr<CObject> getSession(SessionToken token) = 0;
  virtual boost::shared_ptr<CObject> findSession(SessionType type, const boost::shared_ptr<IGettable>& attributes) = 0;
  virtual bool disconnectAll() = 0;
};

}  // namespace korvath

#endif  // KORVATH_SESSION_ISESSIONS_H
