#ifndef PLUGIN_DA_DIVIDODO_H
#define PLUGIN_DA_DIVIDODO_H

#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/interfaces.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/session/isessions.h"
#include "pp/instance_handle.h"
#include "pp/lock.h"

class MessageController;
class NC_QdrSession;
class ZA_ZUdazoveRarovuvo;

// The plug-in's list of student sessions, by id. It makes every session,
// owns them, and is the session container the core hands to chats and
// surveys. Lookups hand out shared pointers and never hold the lock while a
// session is called, except the cheap reads of the container interface.
class DA_Dividodo : public korvath::CBaseObject, public virtual korvath::ISessions, public korvath::IClearable {
 public:
  // Empty when the "Session" token category cannot be reserved.
  static boost::shared_ptr<DA_Dividodo> create(int instance, const boost::shared_ptr<korvath::CObject>& parent,
                                               const char* name);
  ~DA_Dividodo() override;

  bool messageHandlerInvoker(const korvath::CMessage& message) override;

  // ---- container interface: the console makes its sessions itself ----
  void clear() override;
  boost::shared_ptr<korvath::CObject> createSession(korvath::SessionType type,
                                                    const boost::shared_ptr<korvath::IGettable>& attributes,
                                                    const korvath::NotifyCallback& callback) override;
  boost::shared_ptr<korvath::CObject> acceptSession(korvath::SessionType type,
                                                    const boost::shared_ptr<korvath::IGettable>& attributes,
                                                    const korvath::NotifyCallback& callback) override;
  bool rejectSession(korvath::SessionType type, const boost::shared_ptr<korvath::IGettable>& attributes) override;
  bool closeSession(const boost::shared_ptr<korvath::CObject>& session) override;
  int nrActiveClientConnections() override;
  boost::shared_ptr<korvath::CObject> getSession(korvath::SessionToken token) override;
  boost::shared_ptr<korvath::CObject> findSession(korvath::SessionType type,
                                                  const boost::shared_ptr<korvath::IGettable>& values) override;
  bool disconnectAll() override;

  // ---- the plug-in's operations ----
  // Appends the id of every session, ascending.
  virtual void getSessions(std::vector<unsigned int>& sessionList);
  // The keep-alive walk of the timer thread: every session's poll(), resp.
  // tickle(), ascending by id. They only queue; the list lock is not held
  // while they do.
  virtual void pollSessions();
  virtual void tickleSessions();

  // Makes, stores and initialises a new session under the next "Session" token.
  boost::shared_ptr<NC_QdrSession> CreateNewSession(MessageController* pMessageController, bool gatewaySession,
                                                    ZA_ZUdazoveRarovuvo* pListener);
  boost::shared_ptr<NC_QdrSession> FindSession(int id);
  void RemoveSession(int id);
  // Stores the session unless the id is taken already.
  void AddNewSession(int id, boost::shared_ptr<NC_QdrSession> session);

 protected:
  DA_Dividodo(int instance, const boost::shared_ptr<korvath::CObject>& parent, const char* name);
  bool init();

 private:
  // A direct or gateway session for the id; empty when that kind cannot be made.
  boost::shared_ptr<NC_QdrSession> MakeSession(bool gatewaySession, const boost::shared_ptr<korvath::CObject>& parent,
                                               unsigned int id);
  // The sessions, ascending by id, taken under the lock.
  std::vector<boost::shared_ptr<NC_QdrSession> > Snapshot();

  void onStart(const boost::shared_ptr<korvath::CObject>& sender, const boost::shared_ptr<korvath::MessageArgs>& args);
  void onStop(const boost::shared_ptr<korvath::CObject>& sender, const boost::shared_ptr<korvath::MessageArgs>& args);

  pp::Lock m_lock;
  // Hashed: every read of every session looks its session up here.
  std::unordered_map<int, boost::shared_ptr<NC_QdrSession> > m_sessions;
  pp::InstanceHandle m_instHandle;

  static const korvath::MessageHandlerEntry<DA_Dividodo> m_messagehandlers[];

  // The "Session" token category of the list's unit, one for the process; reserved by init,
  // drained by the destructor.
  static unsigned token_category;

  friend class session_list_test_access;
};

#endif  // PLUGIN_DA_DIVIDODO_H
