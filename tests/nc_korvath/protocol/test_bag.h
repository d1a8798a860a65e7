/*
 * Serves the tests as source and target of tagged values at once. A setter stores the value in the
 * map of its type and logs the tag; a getter looks only in the map of the type asked for, so an
 * int is not found by a text read under the same tag. Tests may also use the maps directly, which
 * leaves the log untouched.
 */
#ifndef TESTS_NC_KORVATH_PROTOCOL_TEST_BAG_H
#define TESTS_NC_KORVATH_PROTOCOL_TEST_BAG_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/gettable.h"

// A plain tagged-value bag for the codec tests, independent of the library's data object:
// it keeps every value by kind and the order of the writes.
class TestBag : public korvath::IGettable, public korvath::ISettable {
 public:
  static boost::shared_ptr<TestBag> create() { return boost::make_shared<TestBag>(); }

  void setTaggedVal(korvath::Tag tag, int value) override { ints[tag] = value; order.push_back(tag); }
  void setTaggedVal(korvath::Tag tag, int64_t value) override { int64s[tag] = value; order.push_back(tag); }
  void setTaggedVal(korvath::Tag tag, bool value) override { bools[tag] = value; order.push_back(tag); }
  // Needed beside the std::string form: without it a literal would convert to bool. The value must
  // not be null.
  void setTaggedVal(korvath::Tag tag, const char* value) override { texts[tag] = value; order.push_back(tag); }
  void setTaggedVal(korvath::Tag tag, const std::string& value) override { texts[tag] = value; order.push_back(tag); }
  void setTaggedVal(korvath::Tag tag, const boost::shared_ptr<korvath::Blob>& value) override {
    blobs[tag] = value;
    order.push_back(tag);
  }

  int getTaggedVal(korvath::Tag tag, int def) const override { return find(ints, tag, def); }
  int64_t getTaggedVal(korvath::Tag tag, int64_t def) const override { return find(int64s, tag, def); }
  bool getTaggedVal(korvath::Tag tag, bool def) const override { return find(bools, tag, def); }
  std::string getTaggedVal(korvath::Tag tag, const std::string& def) const override { return find(texts, tag, def); }
  // A null default reads as an empty text.
  std::string getTaggedVal(korvath::Tag tag, const char* def) const override {
    return find(texts, tag, std::string(def ? def : ""));
  }
  boost::shared_ptr<korvath::Blob> getTaggedVal(korvath::Tag tag,
                                                const boost::shared_ptr<korvath::Blob>& def) const override {
    return find(blobs, tag, def);
  }
  bool hasTaggedVal(korvath::Tag tag) const override {
    return ints.count(tag) || int64s.count(tag) || bools.count(tag) || texts.count(tag) || blobs.count(tag);
  }

  // Counts repeated writes to one tag separately, which the maps cannot show.
  size_t writes() const { return order.size(); }

  // Reading an absent tag with [] inserts a zero or empty entry, after which hasTaggedVal finds
  // it; writes() does not change.
  std::map<korvath::Tag, int> ints;
  std::map<korvath::Tag, int64_t> int64s;
  std::map<korvath::Tag, bool> bools;
  std::map<korvath::Tag, std::string> texts;
  std::map<korvath::Tag, boost::shared_ptr<korvath::Blob> > blobs;
  std::vector<korvath::Tag> order;

 private:
  template <class M, class V>
  static V find(const M& m, korvath::Tag tag, const V& def) {
    typename M::const_iterator it = m.find(tag);
    return it == m.end() ? def : it->second;
  }
};

typedef std::vector<uint8_t> Bytes;

// Copies length() bytes; a null blob or one without data gives an empty result.
inline Bytes blobBytes(const boost::shared_ptr<korvath::Blob>& blob) {
  if (!blob || !blob->data()) return Bytes();
  const uint8_t* p = static_cast<const uint8_t*>(blob->data());
  return Bytes(p, p + blob->length());
}

#endif  // TESTS_NC_KORVATH_PROTOCOL_TEST_BAG_H
