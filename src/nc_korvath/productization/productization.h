/*
 * Declares a compatibility check by product code and the service class that implements it on top
 * of a tagged data store. Callers get an instance from create(), since the constructor is
 * protected and init() has to fill the data afterwards. The get and set bases and
 * isCompatibleWith() share the one data object, so a changed product code changes later answers.
 */
#ifndef KORVATH_PRODUCTIZATION_PRODUCTIZATION_H
#define KORVATH_PRODUCTIZATION_PRODUCTIZATION_H

#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/interfaces.h"
#include "nc_korvath/base/object.h"
#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/token_impl.h"
#include "nc_korvath/base/types.h"
#include "nc_korvath/productization/productcode.h"

namespace korvath {

class IProductization : public virtual IBase {
 public:
  // Whether a peer with this product code can be served.
  virtual bool isCompatibleWith(ProductCode product) = 0;
};

// The "Productization" service: the console's own product description, taken from the
// start attributes.
class CProductization : public CBaseObject,
                        private CTokenImpl,
                        public CGettableImpl<CDataObject>,
                        public CSettableImpl<CDataObject>,
                        public virtual IBindable,
                        public virtual IProductization {
 public:
  static boost::shared_ptr<CProductization> create(const boost::shared_ptr<CObject>& parent, const char* name,
                                                   const boost::shared_ptr<IGettable>& spec);

  Token token() const override;
  bool bind(Token token, const NotifyCallback& callback) override;
  bool unbind() override;
  bool isCompatibleWith(ProductCode product) override;

 protected:
  CProductization(const boost::shared_ptr<CObject>& parent, const char* name);
  bool init(const boost::shared_ptr<IGettable>& spec);

 private:
  // Handed to CTokenImpl at construction and held during bind() and unbind().
  mutex m_lock;
  // Null until init() creates it; the get and set bases are constructed with this pointer.
  boost::shared_ptr<CDataObject> m_data;
};

}  // namespace korvath

#endif  // KORVATH_PRODUCTIZATION_PRODUCTIZATION_H
