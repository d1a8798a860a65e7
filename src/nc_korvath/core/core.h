#ifndef KORVATH_CORE_CORE_H
#define KORVATH_CORE_CORE_H

#include <cstdint>
#include <deque>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"
#include "pp/lock.h"

namespace korvath {

class IGettable;
class corePriv;

// The kind of application the core is started for. The console starts it as AppTutor.
enum AppType : int {
  AppSlave = 0,
  AppControl = 1,
  AppTutor = 2,
  AppNotify = 3,
  AppTechConsole = 4,
  AppStudent = 5,
  AppJoinClass = 6,
  AppNotifyConsole = 7
};

// The names of the local side that the core answers.
enum CoreName : int {
  kUserName = 0,
  kDeviceName = 1,
  kOperatorName = 2,
  kProductName = 3,
  kProductShortName = 4,
  kHostName = 5,
  kControlName = 6
};

// Kinds of job queue.
enum PerformThread : int { kMainThread = 0, kCoreThread = 1, kRendererThread = 2, kLastThread = 2 };

typedef boost::function<void(int)> PerformFacilitator;
typedef boost::function<void()> PerformFunc;
typedef std::deque<PerformFunc> PerformQueue;
typedef boost::function<void(const boost::shared_ptr<CObject>&)> EnumFunctionsCallback;

// The library's public root: class-wide operations over the one started core object.
// start, stop and setSessions run on the main thread; everything else may run on any thread.
class core {
 public:
  // A named service handle, held class-wide by its users. It caches what it found for as
  // long as that service lives.
  class function {
   public:
    explicit function(const char* name);
    boost::shared_ptr<CObject> operator()();
    const std::string& name() const { return m_funcname; }

   private:
    function(const function&) = delete;
    function& operator=(const function&) = delete;

    boost::weak_ptr<CObject> m_func;
    std::string m_funcname;
    // Handles are shared by every thread of the process; the cache is refreshed under it.
    pp::Lock m_lock;
  };

  // Builds a new core object (replacing the previous one) and, for AppControl and AppTutor,
  // its services "Productization", "Nodes" and "Config". True once started.
  static bool start(AppType type, const boost::shared_ptr<IGettable>& config, const PerformFacilitator& facilitator);
  // Writes the name values the update carries into "Config"; false before a start.
  static bool update(const boost::shared_ptr<IGettable>& values);
  // One of the seven names; "" before a start or for an unknown selector.
  static std::string name(CoreName kind);

  // A registered service by exact (case-sensitive) name, or empty.
  static boost::shared_ptr<CObject> getFunction(const char* name);
  static boost::shared_ptr<CObject> getFunction(boost::weak_ptr<CObject>& cache, const char* name);
  static void addFunction(const boost::shared_ptr<CBaseObject>& service);
  // The callback runs under the registry lock: it must not use the registry.
  static void enumFunctions(const EnumFunctionsCallback& callback);

  // The session container, independent of start.
  static void setSessions(const boost::shared_ptr<CObject>& sessions);
  static boost::shared_ptr<CObject> getSessions();

  // AppSlave before a start.
  static AppType appType();
  static bool isA();
  static void stop();

  static void initialize();
  static void deinitialize();

  // Kept for compatibility; nothing in the console uses them.
  static Token bind(const char* name);
  static void unbind(Token token);
  static void perform(int kind);
  static void hello(const char* text);
  static void breakMe(const char* file, int line);

 private:
  static boost::shared_ptr<corePriv> current();

  // The started core and the session container. They are never destroyed: the core lives
  // until the module ends, and tearing its services down during static destruction would
  // reach registries (tokens) that are already gone.
  static boost::shared_ptr<corePriv>& m_priv();
  static boost::shared_ptr<CObject>& m_sessionsObj();

  static int32_t m_init;
};

}  // namespace korvath

#endif  // KORVATH_CORE_CORE_H
