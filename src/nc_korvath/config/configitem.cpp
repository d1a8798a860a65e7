/*
 * Keeps a setting as text only: each numeric or boolean read converts that text again, and each
 * typed write is first turned into text. Every set overload ends in set(const std::string&), which
 * stores the value and then commits. commit hands the item itself to the store as a record, and
 * the store reads it back through the getTaggedVal overloads.
 */
#include "nc_korvath/config/configitem.h"

#include <climits>
#include <cstdlib>

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/stringutils.h"
#include "nc_korvath/node/store.h"

namespace korvath {

core::function CConfigItem::store("Store");

boost::shared_ptr<CConfigItem> CConfigItem::create(const boost::shared_ptr<CObject>& parent, const std::string& key,
                                                   const std::string& value) {
  return boost::shared_ptr<CConfigItem>(new CConfigItem(parent, key, value));
}

CConfigItem::CConfigItem(const boost::shared_ptr<CObject>& parent, const std::string& key, const std::string& value)
    : CBaseObject(parent, "ConfigItem", "", ""),
      CStorableImpl<CConfigItem>(m_etype, m_eid),
      m_key(key),
      m_value(value),
      m_etype(kConfigEntity),
      m_eid(0) {}

int CConfigItem::asInt() const {
  return clampedAtoi(m_value);
}

int64_t CConfigItem::asInt64() const {
  // strtoll saturates at the limits of its 64-bit range.
  return static_cast<int64_t>(std::strtoll(m_value.c_str(), nullptr, 10));
}

bool CConfigItem::asBool() const {
  // Other texts are false, so "on" and "2" both give false.
  return iequals(m_value, "true") || iequals(m_value, "yes") || iequals(m_value, "1");
}

int CConfigItem::getTaggedVal(Tag, int) const { return asInt(); }
int64_t CConfigItem::getTaggedVal(Tag, int64_t) const { return asInt64(); }
bool CConfigItem::getTaggedVal(Tag, bool) const { return asBool(); }

std::string CConfigItem::getTaggedVal(Tag tag, const std::string& def) const {
  if (tag == tagKey) return m_key;
  if (tag == tagValue) return m_value;
  return def;
}

std::string CConfigItem::getTaggedVal(Tag tag, const char* def) const {
  // A null default becomes "", because building a std::string from a null pointer is undefined.
  return getTaggedVal(tag, std::string(def ? def : ""));
}

boost::shared_ptr<Blob> CConfigItem::getTaggedVal(Tag, const boost::shared_ptr<Blob>&) const {
  return boost::shared_ptr<Blob>();
}

bool CConfigItem::hasTaggedVal(Tag tag) const { return tag == tagKey || tag == tagValue; }

void CConfigItem::commit() {
  boost::shared_ptr<IStore> st = boost::dynamic_pointer_cast<IStore>(store());
  // Without a store the new value simply stays in memory.
  if (!st) return;
  // Shares ownership with self() but points at the IGettable base, so a store that keeps the
  // record keeps the item alive.
  boost::shared_ptr<IGettable> record(self(), static_cast<IGettable*>(this));
  // The id goes by address so that the store can fill it in; it starts at 0.
  st->commit(m_etype, record, &m_eid);
}

void CConfigItem::set(const std::string& value) {
  // Assigned before the commit, since the store reads the value through this object.
  m_value = value;
  commit();
}

void CConfigItem::set(int value) { set(itoa(value, 10)); }

// The explicit std::string matters: a bare const char* would convert to bool and call this
// overload again without end.
void CConfigItem::set(bool value) { set(std::string(value ? "true" : "false")); }

}  // namespace korvath
