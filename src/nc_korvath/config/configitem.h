#ifndef KORVATH_CONFIG_CONFIGITEM_H
#define KORVATH_CONFIG_CONFIGITEM_H

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/storable_impl.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/core/core.h"

namespace korvath {

// One setting: its full key and its value, always held as text. It has no lock of its own;
// the store that owns it guards it.
class CConfigItem : public CBaseObject, public CStorableImpl<CConfigItem>, public IGettable {
 public:
  static boost::shared_ptr<CConfigItem> create(const boost::shared_ptr<CObject>& parent, const std::string& key,
                                               const std::string& value);

  // The record a store is given: tagKey and tagValue as texts, every numeric read converts
  // the value whatever the tag.
  int getTaggedVal(Tag tag, int def) const override;
  int64_t getTaggedVal(Tag tag, int64_t def) const override;
  bool getTaggedVal(Tag tag, bool def) const override;
  std::string getTaggedVal(Tag tag, const std::string& def) const override;
  std::string getTaggedVal(Tag tag, const char* def) const override;
  boost::shared_ptr<Blob> getTaggedVal(Tag tag, const boost::shared_ptr<Blob>& def) const override;
  bool hasTaggedVal(Tag tag) const override;

  // Offers the item to the "Store" service, when there is one.
  virtual void commit();

  const std::string& key() const { return m_key; }
  std::string asString() const { return m_value; }
  // Decimal conversions as the C library reads them, clamped to the type's range.
  int asInt() const;
  int64_t asInt64() const;
  // "true", "yes" or "1" in any case.
  bool asBool() const;

  void set(const std::string& value);
  void set(int value);
  void set(bool value);

  bool isA() const { return !m_key.empty(); }

  static core::function store;

 private:
  CConfigItem(const boost::shared_ptr<CObject>& parent, const std::string& key, const std::string& value);

  std::string m_key;
  std::string m_value;
  EntityType m_etype;
  EntityId m_eid;
};

}  // namespace korvath

#endif  // KORVATH_CONFIG_CONFIGITEM_H
