/*
 * Declares the settings service in two layers: IConfig is what callers see, CConfig is the table
 * behind it. A caller names a setting by section and key, and the type of the value or default
 * picks the overload. Settings live as shared CConfigItem objects in m_items, and m_lock is the
 * mutex a caller of findConfigItem must already hold. corePriv reaches the service through the
 * registry under "Config" and casts it to IConfig.
 */
#ifndef KORVATH_CONFIG_CONFIG_H
#define KORVATH_CONFIG_CONFIG_H

#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/message.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/stringutils.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/core/core.h"

// Declared outside the namespace, so korvath code names the global struct. Only a pointer to it is
// used here, so an incomplete type is enough.
struct QDRConfig;

namespace korvath {

// Incomplete in this header, which shared_ptr allows; code that reads an item's value must include
// configitem.h.
class CConfigItem;
class IGettable;

// Named text settings addressed by section and key, compared without regard to case.
class IConfig : public virtual IBase {
 public:
  virtual void setVal(const std::string& section, const std::string& name, const std::string& val) = 0;
  // Needed beside the std::string form: a string literal converts to bool more readily than to
  // std::string, so without this overload setVal("General", "UserName", "x") would pick the bool
  // one.
  virtual void setVal(const std::string& section, const std::string& name, const char* val) = 0;
  virtual void setVal(const std::string& section, const std::string& name, int val) = 0;
  virtual void setVal(const std::string& section, const std::string& name, bool val) = 0;
  virtual std::string getVal(const std::string& section, const std::string& name, const std::string& dflt) = 0;
  // Chosen when the default is a literal, as in corePriv::configValue, which passes "".
  virtual std::string getVal(const std::string& section, const std::string& name, const char* dflt) = 0;
  virtual int getVal(const std::string& section, const std::string& name, int dflt) = 0;
  virtual bool getVal(const std::string& section, const std::string& name, bool dflt) = 0;
  // A raw pointer: holding it does not keep the object alive.
  virtual QDRConfig* qdrConfig() = 0;
  // Changes an existing setting only.
  virtual void setVolatile(const std::string& section, const std::string& name, const std::string& val) = 0;
};

// The "Config" service: an in-memory table of settings under full keys "section\key".
class CConfig : public CBaseObject, public virtual IConfig {
 public:
  // The constructor is protected, so outside code gets its objects here. corePriv::init passes
  // itself as the parent and registers the result.
  static boost::shared_ptr<CConfig> create(const boost::shared_ptr<CObject>& parent, const char* name,
                                           AppType apptype, const boost::shared_ptr<IGettable>& spec);

  void setVal(const std::string& section, const std::string& name, const std::string& val) override;
  void setVal(const std::string& section, const std::string& name, const char* val) override;
  void setVal(const std::string& section, const std::string& name, int val) override;
  void setVal(const std::string& section, const std::string& name, bool val) override;
  std::string getVal(const std::string& section, const std::string& name, const std::string& dflt) override;
  std::string getVal(const std::string& section, const std::string& name, const char* dflt) override;
  int getVal(const std::string& section, const std::string& name, int dflt) override;
  bool getVal(const std::string& section, const std::string& name, bool dflt) override;
  QDRConfig* qdrConfig() override;
  void setVolatile(const std::string& section, const std::string& name, const std::string& val) override;

  // Store loading; the console registers no store, so these find nothing to load.
  void onStart(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void onStop(const boost::shared_ptr<CObject>& sender, const boost::shared_ptr<MessageArgs>& args);
  void enumStoreCallback(EntityId eid, const boost::shared_ptr<CObject>& data);
  void raiseSetEvents(const std::string& section, const std::string& name);

  // The full key of a setting: the key alone when the section is empty.
  static std::string fullKey(const std::string& section, const std::string& name);

  static core::function store;

 protected:
  CConfig(const boost::shared_ptr<CObject>& parent, const char* name);
  // Receives the application kind and the spec, for which the constructor has no parameters.
  bool init(AppType apptype, const boost::shared_ptr<IGettable>& spec);

 private:
  typedef std::map<std::string, boost::shared_ptr<CConfigItem>, iless_functor> Items;

  // The caller holds m_lock.
  boost::shared_ptr<CConfigItem> findConfigItem(const std::string& section, const std::string& name,
                                                std::string* pkey);
  boost::shared_ptr<CConfigItem> getConfigItem(const std::string& section, const std::string& name);

  mutex m_lock;
  // Shares ownership of the items, so one that was handed out outlives its entry. Its text has no
  // lock of its own, so reads and writes of it still belong under m_lock.
  Items m_items;
  boost::shared_ptr<CObject> m_qdrconfig;
};

}  // namespace korvath

#endif  // KORVATH_CONFIG_CONFIG_H
