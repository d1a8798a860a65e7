#ifndef KORVATH_NODE_STORE_H
#define KORVATH_NODE_STORE_H

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/gettable.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"

namespace korvath {

// Called once per stored entity with its id and its attributes object.
typedef boost::function<void(EntityId, const boost::shared_ptr<CObject>&)> EnumStoreCallback;

// A persistent entity store, the "Store" service. The console registers none, so every
// caller must cope with its absence.
class IStore : public virtual IBase {
 public:
  // 0 on success; the store may write the entity's id through id.
  virtual int commit(EntityType type, const boost::shared_ptr<IGettable>& attributes, EntityId* id) = 0;
  virtual int erase(EntityType type, EntityId id) = 0;
  virtual int enumerate(EntityType type, const EnumStoreCallback& callback) = 0;
};

}  // namespace korvath

#endif  // KORVATH_NODE_STORE_H
