#ifndef KORVATH_PROTOCOL_TAG_RECORDER_H
#define KORVATH_PROTOCOL_TAG_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/blob.h"
#include "nc_korvath/base/gettable.h"

namespace korvath {

// Collects a reader's writes so that parse can hand them to the caller's target only when the
// whole packet was read: a packet that fails half-way changes no tag.
class TagRecorder : public ISettable {
 public:
  void setTaggedVal(Tag tag, int value) override;
  void setTaggedVal(Tag tag, int64_t value) override;
  void setTaggedVal(Tag tag, bool value) override;
  void setTaggedVal(Tag tag, const char* value) override;
  void setTaggedVal(Tag tag, const std::string& value) override;
  void setTaggedVal(Tag tag, const boost::shared_ptr<Blob>& value) override;

  // Writes every recorded value into target, in the order it was recorded.
  void replay(ISettable& target) const;
  size_t size() const { return m_values.size(); }

 private:
  enum Kind { kIntValue, kInt64Value, kBoolValue, kTextValue, kBlobValue };
  struct Value {
    Tag tag;
    Kind kind;
    int64_t number;
    std::string text;
    boost::shared_ptr<Blob> blob;
  };
  std::vector<Value> m_values;
};

}  // namespace korvath

#endif  // KORVATH_PROTOCOL_TAG_RECORDER_H
