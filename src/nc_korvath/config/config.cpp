/*
 * Holds settings as items in one map and converts values through the item on reading and writing.
 * Start attributes seed the map while the object is created; onStart later loads the store's
 * entities over them, so a stored value replaces a start attribute with the same key. Writing
 * through setVal creates a missing item, whereas reading never does and falls back to the caller's
 * default. The lookup helpers take no lock themselves and rely on their callers holding m_lock.
 */
#include "nc_korvath/config/config.h"

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/config/configitem.h"
#include "nc_korvath/node/store.h"

namespace korvath {

core::function CConfig::store("Store");

namespace {

const char kGeneral[] = "General";

// Start attributes copied into section "General", in this order.
const struct {
  Tag tag;
  const char* key;
} kStartNames[] = {
    {tagUserName, "UserName"},       {tagDeviceName, "DeviceName"},   {tagHostname, "Hostname"},
    {tagOperatorName, "OperatorName"}, {tagProductName, "ProductName"}, {tagProductShortName, "ProductShortName"},
};

// Constructing a std::string from a null pointer is undefined, so null becomes an empty string
// first.
const char* text_or_empty(const char* s) { return s ? s : ""; }

// Forwards the store's entities to the settings store that asked for them.
class EnumStoreCallbackFunctor {
 public:
  explicit EnumStoreCallbackFunctor(CConfig* config) : m_config(config) {}
  void operator()(EntityId eid, const boost::shared_ptr<CObject>& data) const {
    m_config->enumStoreCallback(eid, data);
  }

 private:
  // Not an owning pointer: the functor must not be called once the config is gone.
  CConfig* m_config;
};

}  // namespace

boost::shared_ptr<CConfig> CConfig::create(const boost::shared_ptr<CObject>& parent, const char* name, AppType apptype,
                                           const boost::shared_ptr<IGettable>& spec) {
  boost::shared_ptr<CConfig> config(new CConfig(parent, name));
  if (!config->init(apptype, spec)) return boost::shared_ptr<CConfig>();
  return config;
}

CConfig::CConfig(const boost::shared_ptr<CObject>& parent, const char* name)
    : CBaseObject(parent, "Config", "", name) {}

bool CConfig::init(AppType, const boost::shared_ptr<IGettable>& spec) {
  if (!spec) return true;
  for (const auto& row : kStartNames) {
    // An empty attribute counts as absent and creates no item, so a later getVal still yields its
    // caller's default. A tagHostname of "PC7" ends up under "General\Hostname".
    std::string text = spec->getTaggedVal(row.tag, "");
    if (!text.empty()) setVal(kGeneral, row.key, text);
  }
  return true;
}

// Section "General" and name "UserName" give "General\UserName". An empty section leaves the name
// as it is, so passing that whole string as the name reaches the same item.
std::string CConfig::fullKey(const std::string& section, const std::string& name) {
  if (section.empty()) return name;
  return section + "\\" + name;
}

boost::shared_ptr<CConfigItem> CConfig::findConfigItem(const std::string& section, const std::string& name,
                                                       std::string* pkey) {
  std::string key = fullKey(section, name);
  Items::iterator it = m_items.find(key);
  // Filled in on a miss too, so that getConfigItem inserts under exactly the key that was
  // searched.
  if (pkey) *pkey = key;
  if (it == m_items.end()) return boost::shared_ptr<CConfigItem>();
  return it->second;
}

// Call with m_lock held: the search and the insertion must be one step, or two writers could each
// create the item and one value would be lost.
boost::shared_ptr<CConfigItem> CConfig::getConfigItem(const std::string& section, const std::string& name) {
  std::string key;
  boost::shared_ptr<CConfigItem> item = findConfigItem(section, name, &key);
  if (item) return item;
  item = CConfigItem::create(self(), key, "");
  m_items[key] = item;
  return item;
}

void CConfig::setVal(const std::string& section, const std::string& name, const std::string& val) {
  scoped_lock<mutex> guard(m_lock);
  getConfigItem(section, name)->set(val);
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and ranks above building a std::string. The getVal overload for const char*
// prevents the same.
void CConfig::setVal(const std::string& section, const std::string& name, const char* val) {
  setVal(section, name, std::string(text_or_empty(val)));
}

void CConfig::setVal(const std::string& section, const std::string& name, int val) {
  scoped_lock<mutex> guard(m_lock);
  getConfigItem(section, name)->set(val);
}

void CConfig::setVal(const std::string& section, const std::string& name, bool val) {
  scoped_lock<mutex> guard(m_lock);
  getConfigItem(section, name)->set(val);
}

std::string CConfig::getVal(const std::string& section, const std::string& name, const std::string& dflt) {
  scoped_lock<mutex> guard(m_lock);
  boost::shared_ptr<CConfigItem> item = findConfigItem(section, name, nullptr);
  return item ? item->asString() : dflt;
}

std::string CConfig::getVal(const std::string& section, const std::string& name, const char* dflt) {
  return getVal(section, name, std::string(text_or_empty(dflt)));
}

int CConfig::getVal(const std::string& section, const std::string& name, int dflt) {
  scoped_lock<mutex> guard(m_lock);
  boost::shared_ptr<CConfigItem> item = findConfigItem(section, name, nullptr);
  // The default covers just a missing key; an item that exists but holds an empty string still
  // goes through asInt.
  return item ? item->asInt() : dflt;
}

bool CConfig::getVal(const std::string& section, const std::string& name, bool dflt) {
  scoped_lock<mutex> guard(m_lock);
  boost::shared_ptr<CConfigItem> item = findConfigItem(section, name, nullptr);
  return item ? item->asBool() : dflt;
}

QDRConfig* CConfig::qdrConfig() { return nullptr; }

void CConfig::setVolatile(const std::string& section, const std::string& name, const std::string& val) {
  scoped_lock<mutex> guard(m_lock);
  boost::shared_ptr<CConfigItem> item = findConfigItem(section, name, nullptr);
  // Unlike setVal, an unknown key is ignored and no item is created.
  if (item) item->set(val);
}

void CConfig::onStart(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {
  boost::shared_ptr<IStore> st = boost::dynamic_pointer_cast<IStore>(store());
  // Without a usable store the start attributes and whatever was set so far stay in force.
  if (!st) return;
  scoped_lock<mutex> guard(m_lock);
  // The lock is held across the enumeration, and enumStoreCallback takes it again; when the store
  // calls back on this thread, that works because the mutex is recursive.
  st->enumerate(kConfigEntity, EnumStoreCallbackFunctor(this));
}

void CConfig::onStop(const boost::shared_ptr<CObject>&, const boost::shared_ptr<MessageArgs>&) {}

void CConfig::enumStoreCallback(EntityId eid, const boost::shared_ptr<CObject>& data) {
  boost::shared_ptr<IGettable> entity = boost::dynamic_pointer_cast<IGettable>(data);
  if (!entity) return;
  std::string key = entity->getTaggedVal(tagKey, "");
  std::string value = entity->getTaggedVal(tagValue, "");
  boost::shared_ptr<CConfigItem> item = CConfigItem::create(self(), key, value);
  // Set before the item enters the map, so a reader holding the lock never meets a loaded item
  // without its entity id.
  item->setEntityId(eid);
  scoped_lock<mutex> guard(m_lock);
  // Replaces the whole item, not just its value. If two entities carry the same key, the one
  // enumerated last stays.
  m_items[key] = item;
}

void CConfig::raiseSetEvents(const std::string&, const std::string&) {}

}  // namespace korvath
