/*
 * Stores each tagged value as an entry marked with its kind, then plays the entries back through
 * the matching overload of another ISettable. Integers and booleans share the 64-bit number field,
 * while text and blobs have fields of their own.
 */
#include "nc_korvath/protocol/tag_recorder.h"

namespace korvath {

void TagRecorder::setTaggedVal(Tag tag, int value) { m_values.push_back(Value{tag, kIntValue, value, {}, {}}); }

void TagRecorder::setTaggedVal(Tag tag, int64_t value) {
  m_values.push_back(Value{tag, kInt64Value, value, {}, {}});
}

void TagRecorder::setTaggedVal(Tag tag, bool value) {
  m_values.push_back(Value{tag, kBoolValue, value ? 1 : 0, {}, {}});
}

// A null pointer is recorded as empty text, because constructing a std::string from null is
// undefined.
void TagRecorder::setTaggedVal(Tag tag, const char* value) {
  m_values.push_back(Value{tag, kTextValue, 0, value ? value : "", {}});
}

void TagRecorder::setTaggedVal(Tag tag, const std::string& value) {
  m_values.push_back(Value{tag, kTextValue, 0, value, {}});
}

void TagRecorder::setTaggedVal(Tag tag, const boost::shared_ptr<Blob>& value) {
  m_values.push_back(Value{tag, kBlobValue, 0, {}, value});
}

// Leaves the record intact, so a second call writes everything again. A tag recorded twice is also
// written twice, the later value last.
void TagRecorder::replay(ISettable& target) const {
  for (const Value& v : m_values) {
    switch (v.kind) {
      // The cast loses nothing, as this kind is recorded only from an int; it also selects the int
      // overload.
      case kIntValue: target.setTaggedVal(v.tag, static_cast<int>(v.number)); break;
      case kInt64Value: target.setTaggedVal(v.tag, v.number); break;
      case kBoolValue: target.setTaggedVal(v.tag, v.number != 0); break;
      case kTextValue: target.setTaggedVal(v.tag, v.text); break;
      case kBlobValue: target.setTaggedVal(v.tag, v.blob); break;
    }
  }
}

}  // namespace korvath
