#ifndef KORVATH_BASE_STORABLE_IMPL_H
#define KORVATH_BASE_STORABLE_IMPL_H

#include "nc_korvath/base/interfaces.h"

namespace korvath {

// The entity identity of a storable object, kept in the owner's own members. The owner guards
// them; this takes no lock.
template <class T>
class CStorableImpl : public IStorable {
 public:
  CStorableImpl(const EntityType& etype, EntityId& eid) : m_etype(etype), m_eid(eid) {}

  EntityType getEntityType() const override { return m_etype; }
  EntityId getEntityId() const override { return m_eid; }
  void setEntityId(EntityId id) override { m_eid = id; }
  void resetEntityId() override { m_eid = 0; }

 private:
  const EntityType& m_etype;
  EntityId& m_eid;
};

}  // namespace korvath

#endif  // KORVATH_BASE_STORABLE_IMPL_H
