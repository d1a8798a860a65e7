/*
 * Declares a store of values keyed by tag, and two adapters that offer an object held by some
 * owner through IGettable and ISettable. The C++ type of the value or default picks the map, so a
 * value must be read back as the kind it was written: a tag set to the int 5 still gives the
 * default when read as a string. The lock covers one call at a time, so a read followed by a write
 * is not one atomic step. The adapters keep no data of their own and pass each call on.
 */
#ifndef KORVATH_BASE_DATAOBJECT_H
#define KORVATH_BASE_DATAOBJECT_H

#include <cstdint>
#include <map>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/tags.h"
#include "pp/lock.h"

namespace korvath {

struct TagInfo;

// Maps a member name to its dictionary entry; a null result means the name is unknown and makes
// init fail. The entry is only read, and the bag does not free it.
typedef boost::function<TagInfo*(const char*)> GetTagInfoFunc;
typedef boost::function<std::string(Tag)> TagToNameFunc;

// The tagged-value bag: five independent maps, one per kind, under one plain lock.
class CDataObject : public CBaseObject, public IGettable, public ISettable {
 public:
  static boost::shared_ptr<CDataObject> create(const boost::shared_ptr<CObject>& parent, const char* name);
  // Gives an empty pointer when the text is not a JSON object or names an unknown member; null or
  // empty text gives an empty bag.
  static boost::shared_ptr<CDataObject> createFromSpec(const char* spec, const boost::shared_ptr<CObject>& parent,
                                                       const char* name);
  static boost::shared_ptr<CDataObject> createFromSpec(const std::string& spec,
                                                       const boost::shared_ptr<CObject>& parent,
                                                       const std::string& name);
  static void initialize(const GetTagInfoFunc& getTagInfo, const TagToNameFunc& tagToName);

  // Fills the bag from a JSON object text, member names resolved through the dictionary.
  bool init(const char* spec);

  std::string to_string() const override { return std::string(); }

  void setTaggedVal(Tag tag, int value) override;
  void setTaggedVal(Tag tag, int64_t value) override;
  void setTaggedVal(Tag tag, bool value) override;
  void setTaggedVal(Tag tag, const char* value) override;
  void setTaggedVal(Tag tag, const std::string& value) override;
  void setTaggedVal(Tag tag, const boost::shared_ptr<Blob>& value) override;

  int getTaggedVal(Tag tag, int def) const override;
  int64_t getTaggedVal(Tag tag, int64_t def) const override;
  bool getTaggedVal(Tag tag, bool def) const override;
  std::string getTaggedVal(Tag tag, const std::string& def) const override;
  std::string getTaggedVal(Tag tag, const char* def) const override;
  boost::shared_ptr<Blob> getTaggedVal(Tag tag, const boost::shared_ptr<Blob>& def) const override;
  bool hasTaggedVal(Tag tag) const override;

  // Empties all five maps under one lock, so no other thread sees the bag half cleared.
  void clear();
  // Replaces the target's maps by copies of this bag's; the target must be unshared.
  void assign(const boost::shared_ptr<CDataObject>& target) const;

  CDataObject(const boost::shared_ptr<CObject>& parent, const char* name);

 private:
  // Mutable because the const getters take it too. It is held inside the public methods, so code
  // that already holds it must use the maps directly.
  mutable pp::Lock m_lock;
  std::map<Tag, int> m_taggedIntValues;
  std::map<Tag, int64_t> m_taggedInt64Values;
  std::map<Tag, bool> m_taggedBoolValues;
  std::map<Tag, std::string> m_taggedStringValues;
  std::map<Tag, boost::shared_ptr<Blob> > m_taggedBlobValues;

  // Empty until initialize sets it; until then init refuses a spec that has members.
  static GetTagInfoFunc m_getTagInfo;
  static TagToNameFunc m_tagToName;
};

// tagMaxTransportPacket and tagMaxPacketSize read as 928 when the value found is 0.
int substitutePacketSize(Tag tag, int value);

// Forwards every read to the data object the owner's member currently holds.
template <class T>
class CGettableImpl : public IGettable {
 public:
  // Binds to the owner's pointer itself, not to a copy, so an object the owner puts there later is
  // used from then on. The owner's member must outlive this adapter and be set whenever a call
  // comes in.
  explicit CGettableImpl(boost::shared_ptr<T>& data) : m_data(data) {}

  int getTaggedVal(Tag tag, int def) const override {
    // Applied here as well so that the rule holds for a T whose own getter lacks it. A second pass
    // changes nothing, since 928 is not 0.
    return substitutePacketSize(tag, m_data->getTaggedVal(tag, def));
  }
  int64_t getTaggedVal(Tag tag, int64_t def) const override { return m_data->getTaggedVal(tag, def); }
  bool getTaggedVal(Tag tag, bool def) const override { return m_data->getTaggedVal(tag, def); }
  std::string getTaggedVal(Tag tag, const std::string& def) const override { return m_data->getTaggedVal(tag, def); }
  std::string getTaggedVal(Tag tag, const char* def) const override { return m_data->getTaggedVal(tag, def); }
  boost::shared_ptr<Blob> getTaggedVal(Tag tag, const boost::shared_ptr<Blob>& def) const override {
    return m_data->getTaggedVal(tag, def);
  }
  bool hasTaggedVal(Tag tag) const override { return m_data->hasTaggedVal(tag); }

 private:
  boost::shared_ptr<T>& m_data;
};

// Forwards every write to the data object the owner's member currently holds.
template <class T>
class CSettableImpl : public ISettable {
 public:
  // The same lifetime rule as in CGettableImpl: the referenced pointer has to outlive the adapter
  // and be non-null at each write.
  explicit CSettableImpl(boost::shared_ptr<T>& data) : m_data(data) {}

  void setTaggedVal(Tag tag, int value) override { m_data->setTaggedVal(tag, value); }
  void setTaggedVal(Tag tag, int64_t value) override { m_data->setTaggedVal(tag, value); }
  void setTaggedVal(Tag tag, bool value) override { m_data->setTaggedVal(tag, value); }
  void setTaggedVal(Tag tag, const char* value) override { m_data->setTaggedVal(tag, value); }
  void setTaggedVal(Tag tag, const std::string& value) override { m_data->setTaggedVal(tag, value); }
  void setTaggedVal(Tag tag, const boost::shared_ptr<Blob>& value) override { m_data->setTaggedVal(tag, value); }

 private:
  boost::shared_ptr<T>& m_data;
};

}  // namespace korvath

#endif  // KORVATH_BASE_DATAOBJECT_H
