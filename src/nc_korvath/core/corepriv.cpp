/*
 * Implements the object behind core's class-wide calls: a registry of services keyed by their
 * object_type, name accessors that read and write through those services, token bindings and job
 * queues. create makes the object and init then fills the registry, in that order, because init
 * hands self() to the services as their parent. m_lock guards the registry, the bindings and the
 * queues. Jobs, wake-ups and unbind calls run after it is released, whereas the enumFunctions
 * callback runs while it is held.
 */
#include "nc_korvath/core/corepriv.h"

#include <utility>
#include <vector>

#include <boost/pointer_cast.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/interfaces.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/config/config.h"
#include "nc_korvath/node/nodes.h"
#include "nc_korvath/productization/productization.h"

namespace korvath {

// The slot is made on the first call, so it is ready even while other static objects are still
// being constructed.
boost::shared_ptr<corePriv>& corePriv::m_instance() {
  static boost::shared_ptr<corePriv>* instance = new boost::shared_ptr<corePriv>();
  return *instance;
}

namespace {

const char kGeneral[] = "General";

// Keeps an index inside m_performContexts, which has kLastThread + 1 entries: 0 to 2 pass, -1 and
// 3 do not.
bool validKind(int kind) { return kind >= 0 && kind <= kLastThread; }

}  // namespace

boost::shared_ptr<corePriv> corePriv::create(AppType apptype, const boost::shared_ptr<IGettable>&,
                                             const PerformFacilitator& facilitator) {
  boost::shared_ptr<corePriv> priv(new corePriv(apptype, facilitator));
  // Published before init has run, so instance() can return a core whose registry is still empty.
  // core::start publishes its own pointer only after init.
  boost::atomic_store(&m_instance(), priv);
  return priv;
}

boost::shared_ptr<corePriv> corePriv::instance() { return boost::atomic_load(&m_instance()); }

void corePriv::resetInstance() { boost::atomic_store(&m_instance(), boost::shared_ptr<corePriv>()); }

corePriv::corePriv(AppType apptype, const PerformFacilitator& facilitator)
    : CObject(CObject::Null), m_apptype(apptype) {
  // Every kind starts with the same facilitator, which tells them apart by the kind it is called
  // with.
  for (PerformContext& context : m_performContexts) context.facilitator = facilitator;
}

corePriv::~corePriv() {}

bool corePriv::init(const boost::shared_ptr<IGettable>& config) {
  // Other kinds succeed with an empty registry. Until services are added, the user and operator
  // names then read "Tutor" and the remaining names "".
  if (m_apptype != AppControl && m_apptype != AppTutor) return true;
  boost::shared_ptr<CObject> me = self();
  addFunction(CProductization::create(me, "", config));
  // Still the previous core's directory: the new one carries on its category, so restarts
  // use up no category numbers.
  boost::shared_ptr<CNodes> replaced = boost::dynamic_pointer_cast<CNodes>(core::getFunction("Nodes"));
  // On a first start there is no previous core, so replaced is empty here.
  addFunction(CNodes::create(me, "", replaced));
  addFunction(CConfig::create(me, "", m_apptype, config));
  return true;
}

void corePriv::addFunction(const boost::shared_ptr<CBaseObject>& service) {
  if (!service) return;
  std::string key = service->object_type();
  // Declared outside the block so that it outlives the guard. A service destroyed under m_lock
  // could call back into the registry while the lock is held.
  boost::shared_ptr<CBaseObject> previous;
  {
    pp::AutoLock guard(m_lock);
    // For a new name, operator[] first makes an empty entry, so the swap yields either the old
    // service or nothing.
    previous.swap(m_functions[key]);
    m_functions[key] = service;
  }
  // A replaced service is released outside the lock.
}

boost::shared_ptr<CObject> corePriv::getFunction(const std::string& name) {
  pp::AutoLock guard(m_lock);
  std::map<std::string, boost::shared_ptr<CBaseObject> >::const_iterator it = m_functions.find(name);
  if (it == m_functions.end()) return boost::shared_ptr<CObject>();
  // The returned pointer shares ownership, so the caller's service stays alive even if another
  // replaces it in the registry.
  return it->second;
}

void corePriv::enumFunctions(const EnumFunctionsCallback& callback) {
  pp::AutoLock guard(m_lock);
  for (const auto& entry : m_functions) callback(entry.second);
}

// --- names ---------------------------------------------------------------------------------

std::string corePriv::configValue(const char* key) {
  // The cast makes a service that is registered as "Config" but is no IConfig count as absent.
  boost::shared_ptr<IConfig> config = boost::dynamic_pointer_cast<IConfig>(getFunction("Config"));
  if (!config) return std::string();
  return config->getVal(kGeneral, key, "");
}

bool corePriv::setConfigValue(const char* key, const std::string& text) {
  boost::shared_ptr<IConfig> config = boost::dynamic_pointer_cast<IConfig>(getFunction("Config"));
  // False means that there is no "Config" service to write to.
  if (!config) return false;
  config->setVal(kGeneral, key, text);
  return true;
}

std::string corePriv::serviceText(const char* service, Tag tag) {
  boost::shared_ptr<IGettable> values = boost::dynamic_pointer_cast<IGettable>(getFunction(service));
  if (!values) return std::string();
  return values->getTaggedVal(tag, "");
}

bool corePriv::setServiceText(const char* service, Tag tag, const std::string& text) {
  boost::shared_ptr<ISettable> values = boost::dynamic_pointer_cast<ISettable>(getFunction(service));
  if (!values) return false;
  values->setTaggedVal(tag, text);
  return true;
}

std::string corePriv::userName() {
  // A student's name comes from the "Student" service, other kinds read it from "Config". Either
  // way an empty result becomes "Tutor", so this never returns "".
  std::string user = m_apptype == AppStudent ? serviceText("Student", tagName) : configValue("UserName");
  return user.empty() ? std::string("Tutor") : user;
}

std::string corePriv::name(CoreName kind) {
  switch (kind) {
    case kUserName:
      return userName();
    case kDeviceName:
      return configValue("DeviceName");
    case kOperatorName: {
      std::string op = configValue("OperatorName");
      // The fallback has two steps: with OperatorName empty and UserName "Room1" the answer is
      // "Room1", and with both empty it is "Tutor".
      return op.empty() ? userName() : op;
    }
    case kProductName: {
      std::string product = serviceText("product", tagProductName);
      // The text of the "product" service wins; "Config" answers only when that service is absent
      // or its text is empty.
      return product.empty() ? configValue("ProductName") : product;
    }
    case kProductShortName: {
      std::string product = serviceText("product", tagProductShortName);
      return product.empty() ? configValue("ProductShortName") : product;
    }
    case kHostName:
      return configValue("Hostname");
    case kControlName:
      return configValue("ControlName");
  }
  // Reached only by a value outside the enumeration, such as a cast integer.
  return std::string();
}

bool corePriv::setUserName(const std::string& text) {
  if (m_apptype == AppStudent) return setServiceText("Student", tagName, text);
  return setConfigValue("UserName", text);
}

bool corePriv::setDeviceName(const std::string& text) { return setConfigValue("DeviceName", text); }
bool corePriv::setOperatorName(const std::string& text) { return setConfigValue("OperatorName", text); }
bool corePriv::setHostName(const std::string& text) { return setConfigValue("Hostname", text); }
bool corePriv::setControlName(const std::string& text) { return setConfigValue("ControlName", text); }

bool corePriv::setProductName(const std::string& text) {
  // A registered "product" service takes the write alone. If it is no ISettable the result is
  // false, with no second attempt through "Config".
  if (getFunction("product")) return setServiceText("product", tagProductName, text);
  return setConfigValue("ProductName", text);
}

bool corePriv::setProductShortName(const std::string& text) {
  if (getFunction("product")) return setServiceText("product", tagProductShortName, text);
  return setConfigValue("ProductShortName", text);
}

// --- bindings ------------------------------------------------------------------------------

Token corePriv::bind(const char* name) {
  boost::shared_ptr<IBindable> bindable = boost::dynamic_pointer_cast<IBindable>(getFunction(name ? name : ""));
  if (!bindable) return kNoToken;
  // A category that is never reserved: nothing is recorded.
  return token::alloc(kNoToken);
}

void corePriv::unbind(Token t) {
  boost::weak_ptr<CObject> bound;
  {
    pp::AutoLock guard(m_lock);
    std::map<Token, boost::weak_ptr<CObject> >::iterator it = m_bindings.find(t);
    if (it == m_bindings.end()) return;
    bound = it->second;
    // Removed under the lock before the service is called, so a second unbind of the same token
    // returns early.
    m_bindings.erase(it);
  }
  // A service that has already died gives an empty pointer; its token is still released below.
  boost::shared_ptr<IBindable> bindable = boost::dynamic_pointer_cast<IBindable>(bound.lock());
  if (bindable) bindable->unbind();
  // Released last, once the entry is gone, so a reused token number cannot meet the old binding.
  token::dealloc(t);
}

boost::shared_ptr<CObject> corePriv::deref(Token t) {
  pp::AutoLock guard(m_lock);
  std::map<Token, boost::weak_ptr<CObject> >::const_iterator it = m_bindings.find(t);
  if (it == m_bindings.end()) return boost::shared_ptr<CObject>();
  // An expired service gives an empty pointer, just as an unknown token does.
  return it->second.lock();
}

// --- job queues ----------------------------------------------------------------------------

bool corePriv::registerThread(PerformThread kind, const PerformFacilitator& facilitator) {
  pp::AutoLock guard(m_lock);
  if (kind == kRendererThread) {
    m_rendererThread = thread::current_thread();
    m_performContexts[kind].facilitator = facilitator;
  }
  return true;
}

bool corePriv::unregisterThread(PerformThread kind) {
  if (!validKind(kind)) return true;
  // Runs the waiting jobs on the calling thread. It must come before the guard, since perform
  // takes m_lock itself, and before the facilitator is cleared, after which performOnThread
  // refuses new jobs.
  perform(kind);
  pp::AutoLock guard(m_lock);
  m_performContexts[kind].facilitator.clear();
  return true;
}

bool corePriv::performOnThread(const PerformFunc& job, PerformThread kind, bool) {
  if (!validKind(kind)) return false;
  PerformFacilitator wake;
  {
    pp::AutoLock guard(m_lock);
    PerformContext& context = m_performContexts[kind];
    // With nobody to wake, the job is refused rather than queued.
    if (context.facilitator.empty()) return false;
    context.queue.push_back(job);
    // Only the step from empty to one job wakes the thread. Three jobs posted before it runs cause
    // one wake-up, and perform then drains all three.
    if (context.queue.size() == 1) wake = context.facilitator;
  }
  // Called without the lock, because a facilitator may call perform directly.
  if (!wake.empty()) wake(kind);
  return true;
}

void corePriv::perform(int kind) {
  if (!validKind(kind)) return;
  for (;;) {
    PerformFunc job;
    {
      pp::AutoLock guard(m_lock);
      PerformQueue& queue = m_performContexts[kind].queue;
      if (queue.empty()) return;
      // Each job is taken out under the lock and run outside it, so a job may post further ones.
      // Those of the same kind are run by this same loop, which ends only on an empty queue.
      job = queue.front();
      queue.pop_front();
    }
    // Calling an empty boost::function would throw.
    if (!job.empty()) job();
  }
}

bool corePriv::isCurrent(const boost::shared_ptr<thread>& t) {
  // A role with no thread recorded answers false.
  return t && thread::equals(t, thread::current_thread());
}

bool corePriv::isMainThread() const {
  pp::AutoLock guard(m_lock);
  return isCurrent(m_mainThread);
}

bool corePriv::isCoreThread() const {
  pp::AutoLock guard(m_lock);
  return isCurrent(m_coreThread);
}

bool corePriv::isRendererThread() const {
  pp::AutoLock guard(m_lock);
  return isCurrent(m_rendererThread);
}

// --- the rest ------------------------------------------------------------------------------

bool corePriv::makeStudent(const boost::shared_ptr<IGettable>&) { return true; }

bool corePriv::makeNotifyConsole(const boost::shared_ptr<IGettable>&) {
  // No earlier directory is passed on here, unlike in init.
  addFunction(CNodes::create(self(), ""));
  return true;
}

void corePriv::onStart(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {
  boost::shared_ptr<MessageArgsWithData<AppType> > args = MessageArgsWithData<AppType>::create(m_apptype);
  (void)args;
}

void corePriv::onStop(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}
void corePriv::onBreak(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}
void corePriv::onHello(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}

void* corePriv::coreThread(void* arg) {
  CoreStartRecord* record = static_cast<CoreStartRecord*>(arg);
  if (!record) return nullptr;
  // create sets only the instance() slot; core's own pointer is left unchanged.
  boost::shared_ptr<corePriv> priv = create(record->apptype, record->config, record->facilitator);
  if (priv) priv->init(record->config);
  // done changes under the same lock a waiter must hold to test it, so the signal cannot slip
  // between its test and its wait. The record must outlive this guard, which still unlocks it on
  // return.
  scoped_lock<mutex> guard(record->lock);
  record->done = true;
  record->cond.notify_all();
  return nullptr;
}

}  // namespace korvath
