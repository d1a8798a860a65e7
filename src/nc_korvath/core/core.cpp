#include "nc_korvath/core/core.h"

#include <boost/smart_ptr/shared_ptr.hpp>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/message.h"
#include "nc_korvath/base/tagdict.h"
#include "nc_korvath/core/base.h"
#include "nc_korvath/core/corepriv.h"

namespace korvath {

// The class-wide pointers are replaced on the main thread while connection threads read
// them: every access goes through boost's atomic shared-pointer operations, so a reader
// holds either the old or the new object, never a mixture.
int32_t core::m_init = 0;

boost::shared_ptr<corePriv>& core::m_priv() {
  static boost::shared_ptr<corePriv>* priv = new boost::shared_ptr<corePriv>();
  return *priv;
}

boost::shared_ptr<CObject>& core::m_sessionsObj() {
  static boost::shared_ptr<CObject>* sessions = new boost::shared_ptr<CObject>();
  return *sessions;
}

namespace {

const char* text_or_empty(const char* s) { return s ? s : ""; }

// update: each tag the values carry goes to its name setter, in this order.
const struct {
  Tag tag;
  bool (corePriv::*setter)(const std::string&);
} kNameSetters[] = {
    {tagUserName, &corePriv::setUserName},       {tagDeviceName, &corePriv::setDeviceName},
    {tagHostname, &corePriv::setHostName},       {tagControlName, &corePriv::setControlName},
    {tagOperatorName, &corePriv::setOperatorName}, {tagProductName, &corePriv::setProductName},
    {tagProductShortName, &corePriv::setProductShortName},
};

}  // namespace

core::function::function(const char* name) : m_funcname(text_or_empty(name)) {}

boost::shared_ptr<CObject> core::function::operator()() {
  pp::AutoLock guard(m_lock);
  return core::getFunction(m_func, m_funcname.c_str());
}

boost::shared_ptr<corePriv> core::current() { return boost::atomic_load(&m_priv()); }

bool core::start(AppType type, const boost::shared_ptr<IGettable>& config, const PerformFacilitator& facilitator) {
  base::initialize();
  initialize();
  boost::shared_ptr<corePriv> priv = corePriv::create(type, config, facilitator);
  if (!priv) return false;
  // Readers on other threads keep the previous core until the new one's services stand:
  // published earlier, it would answer lookups without "Config" or "Nodes" meanwhile.
  priv->init(config);
  // The previous core, and the services only it held, go here.
  boost::atomic_store(&m_priv(), priv);
  return true;
}

bool core::update(const boost::shared_ptr<IGettable>& values) {
  boost::shared_ptr<corePriv> priv = current();
  if (!priv) return false;
  if (!values) return true;
  for (const auto& row : kNameSetters) {
    if (!values->hasTaggedVal(row.tag)) continue;
    ((*priv).*(row.setter))(values->getTaggedVal(row.tag, ""));
  }
  return true;
}

std::string core::name(CoreName kind) {
  boost::shared_ptr<corePriv> priv = current();
  if (!priv) return std::string();
  return priv->name(kind);
}

boost::shared_ptr<CObject> core::getFunction(const char* name) {
  boost::shared_ptr<corePriv> priv = current();
  if (!priv) return boost::shared_ptr<CObject>();
  return priv->getFunction(text_or_empty(name));
}

boost::shared_ptr<CObject> core::getFunction(boost::weak_ptr<CObject>& cache, const char* name) {
  boost::shared_ptr<corePriv> priv = current();
  if (!priv) return boost::shared_ptr<CObject>();
  boost::shared_ptr<CObject> found = cache.lock();
  if (!found) {
    found = priv->getFunction(text_or_empty(name));
    cache = found;
  }
  return found;
}

void core::addFunction(const boost::shared_ptr<CBaseObject>& service) {
  boost::shared_ptr<corePriv> priv = current();
  if (priv) priv->addFunction(service);
}

void core::enumFunctions(const EnumFunctionsCallback& callback) {
  boost::shared_ptr<corePriv> priv = current();
  if (priv) priv->enumFunctions(callback);
}

void core::setSessions(const boost::shared_ptr<CObject>& sessions) { boost::atomic_store(&m_sessionsObj(), sessions); }

boost::shared_ptr<CObject> core::getSessions() { return boost::atomic_load(&m_sessionsObj()); }

AppType core::appType() {
  boost::shared_ptr<corePriv> priv = current();
  return priv ? priv->appType() : AppSlave;
}

bool core::isA() { return static_cast<bool>(current()); }

void core::stop() {
  corePriv::resetInstance();
  boost::atomic_store(&m_priv(), boost::shared_ptr<corePriv>());
}

void core::initialize() {
  if (++m_init == 1) tagdict::initialize();
}

void core::deinitialize() {}

Token core::bind(const char*) { return 0; }

void core::unbind(Token token) {
  boost::shared_ptr<corePriv> priv = current();
  if (priv) priv->unbind(token);
}

void core::perform(int kind) {
  boost::shared_ptr<corePriv> priv = current();
  if (priv) priv->perform(kind);
}

void core::hello(const char* text) {
  boost::shared_ptr<MessageArgsWithData<std::string> > args =
      MessageArgsWithData<std::string>::create(std::string(text_or_empty(text)));
  (void)args;
}

void core::breakMe(const char*, int) {}

}  // namespace korvath
