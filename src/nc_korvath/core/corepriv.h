#ifndef KORVATH_CORE_COREPRIV_H
#define KORVATH_CORE_COREPRIV_H

#include <map>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/core/core.h"
#include "pp/lock.h"

namespace korvath {

class IGettable;

struct PerformContext {
  PerformFacilitator facilitator;
  PerformQueue queue;
};

// What a core thread is started with; the thread sets done and signals when its core stands.
struct CoreStartRecord {
  AppType apptype;
  boost::shared_ptr<IGettable> config;
  PerformFacilitator facilitator;
  mutex lock;
  condition_variable cond;
  bool done;

  CoreStartRecord() : apptype(AppSlave), done(false) {}
};

// The one core object behind korvath::core: the service registry and the name accessors.
class corePriv : public CObject {
 public:
  static boost::shared_ptr<corePriv> create(AppType apptype, const boost::shared_ptr<IGettable>& config,
                                            const PerformFacilitator& facilitator);
  ~corePriv() override;

  // Creates and registers the services of the application kind.
  bool init(const boost::shared_ptr<IGettable>& config);

  void addFunction(const boost::shared_ptr<CBaseObject>& service);
  boost::shared_ptr<CObject> getFunction(const std::string& name);
  void enumFunctions(const EnumFunctionsCallback& callback);
  AppType appType() const { return m_apptype; }

  std::string name(CoreName kind);
  bool setUserName(const std::string& text);
  bool setDeviceName(const std::string& text);
  bool setOperatorName(const std::string& text);
  bool setProductName(const std::string& text);
  bool setProductShortName(const std::string& text);
  bool setHostName(const std::string& text);
  bool setControlName(const std::string& text);

  // Bindings of services to tokens (unused by the console).
  Token bind(const char* name);
  void unbind(Token token);
  boost::shared_ptr<CObject> deref(Token token);

  // Job queues (unused by the console: it starts the core without a facilitator).
  bool registerThread(PerformThread kind, const PerformFacilitator& facilitator);
  bool unregisterThread(PerformThread kind);
  bool performOnThread(const PerformFunc& job, PerformThread kind, bool flag);
  void perform(int kind);
  bool isMainThread() const;
  bool isCoreThread() const;
  bool isRendererThread() const;

  bool makeStudent(const boost::shared_ptr<IGettable>& config);
  bool makeNotifyConsole(const boost::shared_ptr<IGettable>& config);

  void onStart(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onStop(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onBreak(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onHello(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);

  // Thread entry: builds a core from a CoreStartRecord.
  static void* coreThread(void* arg);

  // The most recently created core object.
  static boost::shared_ptr<corePriv> instance();
  static void resetInstance();

 private:
  corePriv(AppType apptype, const PerformFacilitator& facilitator);

  std::string configValue(const char* key);
  bool setConfigValue(const char* key, const std::string& text);
  std::string serviceText(const char* service, Tag tag);
  bool setServiceText(const char* service, Tag tag, const std::string& text);
  std::string userName();
  static bool isCurrent(const boost::shared_ptr<thread>& t);

  std::map<std::string, boost::shared_ptr<CBaseObject> > m_functions;
  AppType m_apptype;
  mutable pp::Lock m_lock;
  boost::shared_ptr<thread> m_mainThread;
  boost::shared_ptr<thread> m_coreThread;
  boost::shared_ptr<thread> m_rendererThread;
  PerformContext m_performContexts[kLastThread + 1];
  std::map<Token, boost::weak_ptr<CObject> > m_bindings;

  // Never destroyed, as core's own pointers.
  static boost::shared_ptr<corePriv>& m_instance();
};

}  // namespace korvath

#endif  // KORVATH_CORE_COREPRIV_H
