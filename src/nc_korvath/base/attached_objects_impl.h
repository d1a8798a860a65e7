/*
 * Keeps objects in m_objs and answers lookups by type and name with a linear scan. A derived class
 * feeds it through attached and detached, and a returned shared_ptr keeps its object alive even
 * after it is detached.
 */
#ifndef KORVATH_BASE_ATTACHED_OBJECTS_IMPL_H
#define KORVATH_BASE_ATTACHED_OBJECTS_IMPL_H

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/interfaces.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/stringutils.h"

namespace korvath {

// A set of attached objects found by type and name. No lock of its own: the owner calls it
// under its own lock.
template <class T>
class CAttachedObjectsImpl : public IAttachedObjects {
 public:
  // A null or empty name matches the first object of the type in the set's order; a null type is
  // compared as an empty string, not taken as a wildcard.
  boost::shared_ptr<CObject> getAttachedObject(const char* type, const char* name) const override {
    const std::string wanted_type = type ? type : "";
    const std::string wanted_name = name ? name : "";
    for (ObjectSet::const_iterator it = m_objs.begin(); it != m_objs.end(); ++it) {
      const IBase* base = dynamic_cast<const IBase*>(it->get());
      if (!base) continue;
      if (!iequals(base->object_type(), wanted_type)) continue;
      if (wanted_name.empty() || iequals(base->object_name(), wanted_name)) return *it;
    }
    return boost::shared_ptr<CObject>();
  }

 protected:
  // Nulls are kept out because detached calls get_id on the entries without a test.
  virtual void attached(const boost::shared_ptr<CObject>& object) {
    if (object) m_objs.insert(object);
  }

  // Matches by id, not by pointer, and removes at most one entry.
  virtual void detached(const boost::shared_ptr<CObject>& object) {
    if (!object) return;
    for (ObjectSet::iterator it = m_objs.begin(); it != m_objs.end(); ++it) {
      if ((*it)->get_id() == object->get_id()) {
        m_objs.erase(it);
        return;
      }
    }
  }

  ObjectSet m_objs;
};

}  // namespace korvath

#endif  // KORVATH_BASE_ATTACHED_OBJECTS_IMPL_H
