/*
 * Stores and looks up tagged values, and fills a bag from JSON text. createFromSpec makes a bag
 * and hands the text to init, which resolves each member name to a tag and a type through the
 * dictionary callback and stores the value with the matching setTaggedVal overload. The callbacks
 * are static and shared by all bags, so initialize has to run before a spec with members can be
 * accepted. The maps are read and written under the bag's own lock, and getters return copies, so
 * no result points into a map once the lock is released.
 */
#include "nc_korvath/base/dataobject.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <json/json.h>

#include "nc_korvath/base/tagdict.h"

namespace korvath {

GetTagInfoFunc CDataObject::m_getTagInfo;
TagToNameFunc CDataObject::m_tagToName;

namespace {

const char* text_or_empty(const char* s) { return s ? s : ""; }

// The caller holds the lock. find is used because operator[] would insert an entry for an absent
// tag, and hasTaggedVal would then report it.
template <class V>
V lookup(const std::map<Tag, V>& values, Tag tag, const V& def) {
  typename std::map<Tag, V>::const_iterator it = values.find(tag);
  return it == values.end() ? def : it->second;
}

// Whole-text parse; jsoncpp throws on very deep nesting, which counts as unparsable here.
bool parseJson(const char* text, Json::Value& root) {
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text, text + std::strlen(text), &root, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

// Decimal reading of a text: leading blanks and a sign, up to the first non-digit.
int64_t readInt64(const std::string& text) { return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10)); }

}  // namespace

int substitutePacketSize(Tag tag, int value) {
  // The caller's default is replaced too: reading tagMaxPacketSize with default 0 from an empty
  // bag gives 928, while another tag gives 0.
  if (value == 0 && (tag == tagMaxTransportPacket || tag == tagMaxPacketSize)) return 928;
  return value;
}

CDataObject::CDataObject(const boost::shared_ptr<CObject>& parent, const char* name)
    : CBaseObject(parent, "DataObject", "", name) {}

boost::shared_ptr<CDataObject> CDataObject::create(const boost::shared_ptr<CObject>& parent, const char* name) {
  return boost::shared_ptr<CDataObject>(new CDataObject(parent, name));
}

boost::shared_ptr<CDataObject> CDataObject::createFromSpec(const char* spec, const boost::shared_ptr<CObject>& parent,
                                                           const char* name) {
  boost::shared_ptr<CDataObject> bag = create(parent, name);
  // A bag that init filled only partly before failing is dropped here, so the caller gets either a
  // complete bag or an empty pointer.
  if (!bag->init(spec)) return boost::shared_ptr<CDataObject>();
  return bag;
}

boost::shared_ptr<CDataObject> CDataObject::createFromSpec(const std::string& spec,
                                                           const boost::shared_ptr<CObject>& parent,
                                                           const std::string& name) {
  return createFromSpec(spec.c_str(), parent, name.c_str());
}

// The callbacks are replaced without a lock, so this belongs before other threads start building
// bags from specs.
void CDataObject::initialize(const GetTagInfoFunc& getTagInfo, const TagToNameFunc& tagToName) {
  m_getTagInfo = getTagInfo;
  m_tagToName = tagToName;
}

// Adds to what the bag already holds instead of clearing it first. Null or empty text succeeds and
// stores nothing. An unknown member name ends the loop with false, and the members stored before
// it stay in the bag.
bool CDataObject::init(const char* spec) {
  spec = text_or_empty(spec);
  if (spec[0] == '\0') return true;

  Json::Value root;
  if (!parseJson(spec, root) || !root.isObject()) return false;
  // No dictionary yet: no member name can be resolved.
  if (!m_getTagInfo && root.size() > 0) return false;

  // Each member's JSON kind is tested before it is converted: jsoncpp throws where a
  // conversion does not apply, and such a member is skipped.
  for (Json::Value::const_iterator it = root.begin(); it != root.end(); ++it) {
    std::string name = it.name();
    TagInfo* info = m_getTagInfo(name.c_str());
    if (!info) return false;
    const Json::Value& value = *it;
    switch (info->type) {
      case kInt:
        // jsoncpp converts true to 1 and 2.7 to 2 here, but the text "5" is not convertible to an
        // int, so such a member leaves its tag unset.
        if (value.isConvertibleTo(Json::intValue)) setTaggedVal(info->tag, value.asInt());
        break;
      case kBool:
        if (value.isBool()) {
          setTaggedVal(info->tag, value.asBool());
        } else if (value.type() == Json::intValue) {
          // Whole numbers are accepted as flags: 0 stores false and 2 stores true. Texts and
          // numbers with a fraction leave the tag unset.
          setTaggedVal(info->tag, value.asInt64() != 0);
        }
        break;
      case kString:
        if (value.isConvertibleTo(Json::stringValue)) setTaggedVal(info->tag, value.asString());
        break;
      case kInt64:
        // Going through text lets the number 5000000000 and the string "5000000000" both arrive
        // whole. A text with no leading digits is stored as 0, and one out of range is clamped by
        // strtoll to the nearest limit.
        if (value.isConvertibleTo(Json::stringValue)) setTaggedVal(info->tag, readInt64(value.asString()));
        break;
      default:
        break;
    }
  }
  return true;
}

void CDataObject::setTaggedVal(Tag tag, int value) {
  pp::AutoLock guard(m_lock);
  m_taggedIntValues[tag] = value;
}

void CDataObject::setTaggedVal(Tag tag, int64_t value) {
  pp::AutoLock guard(m_lock);
  m_taggedInt64Values[tag] = value;
}

void CDataObject::setTaggedVal(Tag tag, bool value) {
  pp::AutoLock guard(m_lock);
  m_taggedBoolValues[tag] = value;
}

// Null is stored as an empty string, so the tag counts as present afterwards. The lock is left to
// the std::string overload, as taking it here as well would lock it twice.
void CDataObject::setTaggedVal(Tag tag, const char* value) { setTaggedVal(tag, std::string(text_or_empty(value))); }

void CDataObject::setTaggedVal(Tag tag, const std::string& value) {
  pp::AutoLock guard(m_lock);
  m_taggedStringValues[tag] = value;
}

void CDataObject::setTaggedVal(Tag tag, const boost::shared_ptr<Blob>& value) {
  pp::AutoLock guard(m_lock);
  m_taggedBlobValues[tag] = value;
}

int CDataObject::getTaggedVal(Tag tag, int def) const {
  pp::AutoLock guard(m_lock);
  // The substitution happens on reading only; a stored 0 stays 0 in the map and is copied as 0 by
  // assign.
  return substitutePacketSize(tag, lookup(m_taggedIntValues, tag, def));
}

int64_t CDataObject::getTaggedVal(Tag tag, int64_t def) const {
  pp::AutoLock guard(m_lock);
  return lookup(m_taggedInt64Values, tag, def);
}

bool CDataObject::getTaggedVal(Tag tag, bool def) const {
  pp::AutoLock guard(m_lock);
  return lookup(m_taggedBoolValues, tag, def);
}

std::string CDataObject::getTaggedVal(Tag tag, const std::string& def) const {
  pp::AutoLock guard(m_lock);
  return lookup(m_taggedStringValues, tag, def);
}

std::string CDataObject::getTaggedVal(Tag tag, const char* def) const {
  std::string fallback(text_or_empty(def));
  pp::AutoLock guard(m_lock);
  return lookup(m_taggedStringValues, tag, fallback);
}

boost::shared_ptr<Blob> CDataObject::getTaggedVal(Tag tag, const boost::shared_ptr<Blob>& def) const {
  pp::AutoLock guard(m_lock);
  return lookup(m_taggedBlobValues, tag, def);
}

bool CDataObject::hasTaggedVal(Tag tag) const {
  pp::AutoLock guard(m_lock);
  // One guard spans all five lookups. A true result does not say which kind is present, so a
  // getter of another kind may still return its default.
  return m_taggedStringValues.count(tag) || m_taggedIntValues.count(tag) || m_taggedInt64Values.count(tag) ||
         m_taggedBoolValues.count(tag) || m_taggedBlobValues.count(tag);
}

void CDataObject::clear() {
  pp::AutoLock guard(m_lock);
  m_taggedIntValues.clear();
  m_taggedInt64Values.clear();
  m_taggedBoolValues.clear();
  m_taggedStringValues.clear();
  m_taggedBlobValues.clear();
}

void CDataObject::assign(const boost::shared_ptr<CDataObject>& target) const {
  if (!target || target.get() == this) return;
  // Copy under this lock, store under the target's: never both at once, so two bags
  // assigned to each other from two threads cannot deadlock.
  std::map<Tag, int> ints;
  std::map<Tag, int64_t> int64s;
  std::map<Tag, bool> bools;
  std::map<Tag, std::string> strings;
  std::map<Tag, boost::shared_ptr<Blob> > blobs;
  {
    pp::AutoLock guard(m_lock);
    ints = m_taggedIntValues;
    int64s = m_taggedInt64Values;
    bools = m_taggedBoolValues;
    strings = m_taggedStringValues;
    blobs = m_taggedBlobValues;
  }
  // Declared after the local maps, this guard is released before they are destroyed. After the
  // swaps they hold the target's former values, so those are freed outside its lock.
  pp::AutoLock guard(target->m_lock);
  target->m_taggedIntValues.swap(ints);
  target->m_taggedInt64Values.swap(int64s);
  target->m_taggedBoolValues.swap(bools);
  target->m_taggedStringValues.swap(strings);
  target->m_taggedBlobValues.swap(blobs);
}

}  // namespace korvath
