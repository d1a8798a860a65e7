#ifndef KORVATH_BASE_MEMBER_SESSIONS_H
#define KORVATH_BASE_MEMBER_SESSIONS_H

#include <map>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"

namespace korvath {

// The member sessions of a chat or a survey, by token.
typedef std::map<SessionToken, boost::shared_ptr<CObject> > MemberSessions;

// Takes `session` out of `members` when it is the very object held under its token (a
// number given back may name another session by now). What was taken, empty when nothing
// was, for the caller to let go of outside its lock.
inline boost::shared_ptr<CObject> takeMember(MemberSessions& members, const boost::shared_ptr<CObject>& session) {
  boost::shared_ptr<CObject> taken;
  if (!session) return taken;
  MemberSessions::iterator it = members.find(session->token());
  if (it == members.end() || it->second != session) return taken;
  taken.swap(it->second);
  members.erase(it);
  return taken;
}

}  // namespace korvath

#endif  // KORVATH_BASE_MEMBER_SESSIONS_H
