/*
 * Provides the concrete session and the small helpers shared by the session tests. The probe fills
 * in the abstract operations with answers that do nothing and makes protected members of the base
 * callable, so that what a test observes is the base's behaviour. A test first starts a core, then
 * creates a session, either bare or already initialised; the order matters because init looks for
 * a node in the running core.
 */
#ifndef TESTS_NC_KORVATH_SESSION_SESSION_BASE_PROBE_H
#define TESTS_NC_KORVATH_SESSION_SESSION_BASE_PROBE_H

#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/core/core.h"
#include "nc_korvath/session/session.h"

namespace session_base_test {

// The smallest concrete session: the base with the interface's abstract operations filled in
// and its protected services opened up.
class ProbeSession : public korvath::CSession {
 public:
  ProbeSession(const boost::shared_ptr<korvath::CObject>& parent, korvath::SessionToken token)
      : korvath::CSession(parent, korvath::kQdrSession, token) {}

  // The session must be owned by a shared pointer before init, which attaches it to a node. Until
  // init runs it has neither a node nor a data object for its tags.
  static boost::shared_ptr<ProbeSession> create(korvath::SessionToken token = 7) {
    return boost::make_shared<ProbeSession>(korvath::CObject::Null, token);
  }

  // Made and set up as the transports do: empty attributes, a callback, a client node.
  static boost::shared_ptr<ProbeSession> createInitialised(korvath::SessionToken token = 7,
                                                           const korvath::NotifyCallback& callback = korvath::NotifyCallback()) {
    boost::shared_ptr<ProbeSession> s = create(token);
    // The result is dropped on purpose of the return type: the caller gets the session even if no
    // node was found, so tests that need one check node() themselves.
    s->init(korvath::CDataObject::create(korvath::CObject::Null, ""), callback, kClient);
    return s;
  }

  bool isActiveClientConnection() const override { return false; }
  bool isClientConnection() const override { return true; }
  // Overriding one overload hides the base's others of the same name; the using declarations below
  // bring them back, so both joinChat forms can be called on a probe.
  int joinChat(const boost::shared_ptr<korvath::ISession>&, const boost::shared_ptr<korvath::CObject>&) override {
    return 0;
  }
  int leaveChat(const boost::shared_ptr<korvath::ISession>&, const boost::shared_ptr<korvath::CObject>&) override {
    return 0;
  }
  int sendChat(const std::string&, const boost::shared_ptr<korvath::CObject>&) override { return 0; }
  int sendStudentRegister(const boost::shared_ptr<korvath::IGettable>&) override { return 0; }
  int sendSurvey(const boost::shared_ptr<korvath::CObject>&) override { return 0; }
  void closeSurvey(const boost::shared_ptr<korvath::CObject>&) override {}
  void setWebFilter(const boost::shared_ptr<korvath::IGettable>&) override {}
  void sendURL(const boost::shared_ptr<korvath::IGettable>&) override {}
  void setApprovedWebList(const boost::shared_ptr<korvath::IGettable>&) override {}

  using korvath::CSession::joinChat;
  using korvath::CSession::leaveChat;
  using korvath::CSession::sendChat;
  using korvath::CSession::sendSurvey;

  using korvath::CSession::chat;
  using korvath::CSession::getTagContainer;
  using korvath::CSession::inventory;
  using korvath::CSession::isProductCompatible;
  using korvath::CSession::survey;
  using korvath::CSession::thumbview;
  using korvath::CSession::view;

  // Sets the inherited field directly, so that an id can be given without a transport behind the
  // session.
  void setTransportSessionId(int id) { m_transportSessionId = id; }
};

// A plain library object with a type and a name, to attach to sessions.
inline boost::shared_ptr<korvath::CBaseObject> namedObject(const char* type, const char* name = "") {
  return boost::make_shared<korvath::CBaseObject>(korvath::CObject::Null, type, "", name);
}

// Each call makes a new, empty object, so values set by one test or session do not show up in
// another.
inline boost::shared_ptr<korvath::CDataObject> values() {
  return korvath::CDataObject::create(korvath::CObject::Null, "");
}

// A fresh core as the console starts it ("Productization", "Nodes", "Config").
inline bool startCore(const boost::shared_ptr<korvath::IGettable>& config = values()) {
  // The default config is built anew at each call. Calling this while a core runs replaces its
  // services, which tests use to get a clean directory halfway through.
  return korvath::core::start(korvath::AppTutor, config, korvath::PerformFacilitator());
}

}  // namespace session_base_test

#endif  // TESTS_NC_KORVATH_SESSION_SESSION_BASE_PROBE_H
