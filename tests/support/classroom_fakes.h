/*
 * Turns the calls made on sessions and the notifications sent to an owner into plain values a test
 * can compare. Sessions given the same journal write to one list, so the order of calls across
 * sessions shows as well as the order within one. The containers map tokens to sessions, and one
 * variant lets a test act between a lookup and the use of its result. Each mutex here guards only
 * a container and is released before a test's hook or reaction runs, so those may call back into
 * these objects.
 */
#ifndef TESTS_SUPPORT_CLASSROOM_FAKES_H
#define TESTS_SUPPORT_CLASSROOM_FAKES_H

// Test support for the chats, surveys and web lists: sessions that write every chat, survey
// and web call they get into one shared journal (and attach chats and surveys as a protocol
// session does), a session container to register them in, and an owner that records the
// notifications it is given.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/session/isessions.h"
#include "nc_korvath/session/session.h"

namespace classroom_test {

using boost::shared_ptr;

// Every call the sessions get, in order, as "A.joinChat(B)".
class Journal {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.push_back(entry);
  }
  // Returns a copy made under the lock, so the caller can inspect it while other threads go on
  // adding.
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_entries;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

class FakeSession : public korvath::CSession {
 public:
  // The constructor is private, so outside code gets its sessions from here, already owned by a
  // shared_ptr. The journal must not be null, since log() uses it unchecked.
  static shared_ptr<FakeSession> create(korvath::SessionToken token, const std::string& name,
                                        const shared_ptr<Journal>& journal) {
    return shared_ptr<FakeSession>(new FakeSession(token, name, journal));
  }

  const std::string& name() const { return m_name; }

  using korvath::CSession::joinChat;
  using korvath::CSession::leaveChat;
  using korvath::CSession::sendChat;
  using korvath::CSession::sendSurvey;

  bool isActiveClientConnection() const override { return true; }
  bool isClientConnection() const override { return true; }

  int inviteToChat(const shared_ptr<korvath::CObject>& chat) override {
    log("inviteToChat");
    // Only a result of 0 attaches the chat; with any other inviteResult the invitation is logged
    // and returned as failed, with nothing attached.
    if (inviteResult == 0) attachChat(chat);
    return inviteResult;
  }
  int closeChat() override {
    log("closeChat");
    // Detaches whatever closeChatResult holds, so a nonzero result still leaves the session
    // without its chat.
    detachChat();
    return closeChatResult;
  }
  int joinChat(const shared_ptr<korvath::ISession>& member, const shared_ptr<korvath::CObject>& chat) override {
    log("joinChat(" + nameOf(member) + ")");
    // Only a null member attaches the chat to this session. Another member's joining is just
    // logged: session A gives "A.joinChat(B)" for member B, but "A.joinChat(-)" when it joins
    // itself.
    if (!member) attachChat(chat);
    return 0;
  }
  int leaveChat(const shared_ptr<korvath::ISession>& member, const shared_ptr<korvath::CObject>&) override {
    log("leaveChat(" + nameOf(member) + ")");
    // Mirrors joinChat: only a null member detaches this session's chat, and it does so even when
    // leaveChatResult is nonzero.
    if (!member) detachChat();
    return leaveChatResult;
  }
  int sendChat(const std::string& text, const shared_ptr<korvath::CObject>& sender) override {
    std::string from;
    // A FakeSession is tried first, so it is logged under its test name: "hi" sent by B to A gives
    // "A.sendChat(hi|B)".
    shared_ptr<FakeSession> session = boost::dynamic_pointer_cast<FakeSession>(sender);
    if (session) {
      from = session->name();
    } else {
      shared_ptr<korvath::IGettable> values = boost::dynamic_pointer_cast<korvath::IGettable>(sender);
      // Another sender is logged by its client name tag, or "?" if it lacks one; "-" stands for a
      // null sender or one without readable tags.
      from = values ? values->getTaggedVal(korvath::tagClientName, "?") : "-";
    }
    log("sendChat(" + text + "|" + from + ")");
    return 0;
  }
  int sendSurvey(const shared_ptr<korvath::CObject>& survey) override {
    log("sendSurvey(" + textOf(survey, korvath::tagSurvey) + ")");
    attachSurvey(survey);
    return 0;
  }
  // Logs the survey and its result but leaves the session's attached survey as it is.
  void closeSurvey(const shared_ptr<korvath::CObject>& survey) override {
    log("closeSurvey(" + textOf(survey, korvath::tagSurvey) + "|" + textOf(survey, korvath::tagSurveyResult) + ")");
  }
  int sendSurveyResponse(int type, const shared_ptr<korvath::IGettable>& values) override {
    log("sendSurveyResponse(" + std::to_string(type) + "|" +
        (values ? values->getTaggedVal(korvath::tagSurveyResult, "?") : std::string("-")) + ")");
    return 0;
  }
  // A missing tag leaves the parentheses empty, while null values are logged as "-", so the two
  // cases stay distinct in the journal.
  void setWebFilter(const shared_ptr<korvath::IGettable>& values) override {
    log("setWebFilter(" + (values ? values->getTaggedVal(korvath::tagWebFilter, "") : std::string("-")) + ")");
  }
  void setApprovedWebList(const shared_ptr<korvath::IGettable>& values) override {
    log("setApprovedWebList(" + (values ? values->getTaggedVal(korvath::tagWebApprovedFilter, "") : std::string("-")) +
        ")");
  }
  void sendURL(const shared_ptr<korvath::IGettable>&) override { log("sendURL"); }
  int sendStudentRegister(const shared_ptr<korvath::IGettable>&) override {
    log("sendStudentRegister");
    return 0;
  }

  using korvath::CSession::chat;
  using korvath::CSession::survey;

  // These results steer the return values. Set them before the call they should affect; the call
  // is logged whatever they hold.
  int inviteResult = 0;
  int closeChatResult = 0;
  int leaveChatResult = 0;

 private:
  FakeSession(korvath::SessionToken token, const std::string& name, const shared_ptr<Journal>& journal)
      : korvath::CSession(korvath::CObject::Null, korvath::kQdrSession, token), m_name(name), m_journal(journal) {}

  void log(const std::string& call) { m_journal->add(m_name + "." + call); }

  // Gives "-" for a null member and "?" for a session that is not a FakeSession.
  static std::string nameOf(const shared_ptr<korvath::ISession>& member) {
    if (!member) return "-";
    shared_ptr<FakeSession> session = boost::dynamic_pointer_cast<FakeSession>(member);
    return session ? session->name() : "?";
  }
  // The cast yields null both for a null object and for one that is not gettable, so both give
  // "-"; a gettable object without the tag gives the default text instead.
  static std::string textOf(const shared_ptr<korvath::CObject>& object, korvath::Tag tag) {
    shared_ptr<korvath::IGettable> values = boost::dynamic_pointer_cast<korvath::IGettable>(object);
    return values ? values->getTaggedVal(tag, "<none>") : std::string("-");
  }

  std::string m_name;
  shared_ptr<Journal> m_journal;
};

// The session container the core hands to chats and surveys.
class FakeSessions : public korvath::CBaseObject, public korvath::ISessions {
 public:
  FakeSessions() : korvath::CBaseObject(korvath::CObject::Null, "Sessions", "", "") {}

  // The session must not be null, as its token is the key. Adding a second session with the same
  // token replaces the first.
  void add(const shared_ptr<korvath::CObject>& session) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sessions[session->token()] = session;
  }
  void remove(korvath::SessionToken token) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_sessions.erase(token);
  }

  // Creating, accepting and finding sessions give null here; a test puts its sessions in with
  // add() and they are looked up by token alone.
  shared_ptr<korvath::CObject> createSession(korvath::SessionType, const shared_ptr<korvath::IGettable>&,
                                             const korvath::NotifyCallback&) override {
    return shared_ptr<korvath::CObject>();
  }
  shared_ptr<korvath::CObject> acceptSession(korvath::SessionType, const shared_ptr<korvath::IGettable>&,
                                             const korvath::NotifyCallback&) override {
    return shared_ptr<korvath::CObject>();
  }
  bool rejectSession(korvath::SessionType, const shared_ptr<korvath::IGettable>&) override { return false; }
  bool closeSession(const shared_ptr<korvath::CObject>&) override { return false; }
  int nrActiveClientConnections() override { return 0; }
  // Returns null for an unknown token. The returned pointer shares ownership, so a session found
  // here stays alive even if remove() drops it from the map meanwhile.
  shared_ptr<korvath::CObject> getSession(korvath::SessionToken token) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::map<korvath::SessionToken, shared_ptr<korvath::CObject> >::const_iterator it = m_sessions.find(token);
    return it == m_sessions.end() ? shared_ptr<korvath::CObject>() : it->second;
  }
  shared_ptr<korvath::CObject> findSession(korvath::SessionType, const shared_ptr<korvath::IGettable>&) override {
    return shared_ptr<korvath::CObject>();
  }
  bool disconnectAll() override { return false; }

 private:
  std::mutex m_mutex;
  std::map<korvath::SessionToken, shared_ptr<korvath::CObject> > m_sessions;
};

// A session container that runs `afterLookup` once, right after it has handed a session out:
// a session can end there, between a chat's or survey's lookup and what it does with it.
class SessionsEndingAfterLookup : public FakeSessions {
 public:
  shared_ptr<korvath::CObject> getSession(korvath::SessionToken token) override {
    shared_ptr<korvath::CObject> found = FakeSessions::getSession(token);
    std::function<void()> hook;
    // Emptying the member before the call makes the hook run once, even if it looks up a session
    // itself. The first lookup spends it, whether or not it finds anything.
    hook.swap(afterLookup);
    // The base lookup has already released the mutex, so the hook may call remove() for this very
    // token; the caller still receives the session.
    if (hook) hook();
    return found;
  }

  // Not guarded by the mutex, so set it before another thread can look sessions up.
  std::function<void()> afterLookup;
};

struct Notification {
  int code, error, context, extra;
  // Lets a test compare what seen() returns with an expected vector in one step.
  bool operator==(const Notification& o) const {
    return code == o.code && error == o.error && context == o.context && extra == o.extra;
  }
};

// An owner: records every notification, then runs the test's reaction (which may call back
// into the notifier, as the controller does).
class Owner {
 public:
  // The callback captures this Owner by plain pointer, so the Owner must outlive whatever keeps
  // the callback.
  korvath::NotifyCallback callback() {
    return [this](int code, int error, int context, int extra) {
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.push_back(Notification{code, error, context, extra});
      }
      // Runs after the lock is released, because a reaction may call seen() or set off another
      // notification, which would otherwise deadlock. The outer notification is already stored, so
      // a nested one follows it in the list.
      if (reaction) reaction(code, error, context, extra);
    };
  }
  std::vector<Notification> seen() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_seen;
  }

  // Read without the lock; set it before notifications can arrive from another thread. When empty,
  // notifications are only recorded.
  std::function<void(int, int, int, int)> reaction;

 private:
  mutable std::mutex m_mutex;
  std::vector<Notification> m_seen;
};

inline shared_ptr<korvath::CDataObject> values() { return korvath::CDataObject::create(korvath::CObject::Null, ""); }

}  // namespace classroom_test

#endif  // TESTS_SUPPORT_CLASSROOM_FAKES_H
