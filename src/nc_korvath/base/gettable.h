/*
 * Splits access to tagged values into a reading and a writing interface, so that code can be given
 * just one of them.
 */
#ifndef KORVATH_BASE_GETTABLE_H
#define KORVATH_BASE_GETTABLE_H

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/tags.h"

namespace korvath {

class Blob;

// Read access to tagged values; an absent tag gives the caller's default.
class IGettable {
 public:
  virtual int getTaggedVal(Tag tag, int def) const = 0;
  // The default's type picks the kind: 0 reads an int, int64_t(0) a 64-bit value.
  virtual int64_t getTaggedVal(Tag tag, int64_t def) const = 0;
  virtual bool getTaggedVal(Tag tag, bool def) const = 0;
  virtual std::string getTaggedVal(Tag tag, const std::string& def) const = 0;
  // Without this overload a string literal would pick the bool one, because C++ prefers the
  // built-in pointer-to-bool conversion to constructing a std::string.
  virtual std::string getTaggedVal(Tag tag, const char* def) const = 0;
  virtual boost::shared_ptr<Blob> getTaggedVal(Tag tag, const boost::shared_ptr<Blob>& def) const = 0;
  virtual bool hasTaggedVal(Tag tag) const = 0;
  virtual ~IGettable() {}
};

// Write access to tagged values.
class ISettable {
 public:
  virtual void setTaggedVal(Tag tag, int value) = 0;
  virtual void setTaggedVal(Tag tag, int64_t value) = 0;
  virtual void setTaggedVal(Tag tag, bool value) = 0;
  virtual void setTaggedVal(Tag tag, const char* value) = 0;
  virtual void setTaggedVal(Tag tag, const std::string& value) = 0;
  virtual void setTaggedVal(Tag tag, const boost::shared_ptr<Blob>& value) = 0;
  virtual ~ISettable() {}
};

}  // namespace korvath

#endif  // KORVATH_BASE_GETTABLE_H
