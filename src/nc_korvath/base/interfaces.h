/*
 * Small abstract interfaces through which a class offers lookup of attached objects, clearing,
 * binding a callback to a token, or a settable entity id.
 */
#ifndef KORVATH_BASE_INTERFACES_H
#define KORVATH_BASE_INTERFACES_H

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"

namespace korvath {

class IAttachedObjects {
 public:
  // name "" matches any name.
  virtual boost::shared_ptr<CObject> getAttachedObject(const char* type, const char* name) const = 0;
  virtual ~IAttachedObjects() {}
};

class IClearable {
 public:
  virtual void clear() = 0;
  virtual ~IClearable() {}
};

class IBindable {
 public:
  virtual bool bind(Token token, const NotifyCallback& callback) = 0;
  virtual bool unbind() = 0;
  virtual ~IBindable() {}
};

// IBase is a virtual base, so a class that also inherits it virtually by another path holds a
// single IBase.
class IStorable : public virtual IBase {
 public:
  virtual EntityType getEntityType() const = 0;
  virtual EntityId getEntityId() const = 0;
  virtual void setEntityId(EntityId id) = 0;
  virtual void resetEntityId() = 0;
};

}  // namespace korvath

#endif  // KORVATH_BASE_INTERFACES_H
