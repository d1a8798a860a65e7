#ifndef KORVATH_BASE_TOKEN_H
#define KORVATH_BASE_TOKEN_H

#include <cstdint>
#include <map>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"
#include "pp/lock.h"

namespace korvath {

// The token registry: categories reserved by containers, tokens drawn from them.
class token {
 public:
  typedef boost::function<boost::shared_ptr<CObject>(Token)> Resolver;

  // Resolves through a container's lookup while the container lives.
  template <class C, boost::shared_ptr<CObject> (C::*Lookup)(Token)>
  class DerefFunctor {
   public:
    explicit DerefFunctor(const boost::shared_ptr<C>& container) : m_container(container) {}
    boost::shared_ptr<CObject> operator()(Token t) const {
      boost::shared_ptr<C> c = m_container.lock();
      if (!c) return boost::shared_ptr<CObject>();
      return (c.get()->*Lookup)(t);
    }

   private:
    boost::weak_ptr<C> m_container;
  };

  static const uint32_t max = 0xFFFF;

  static void initialize();
  static void deinitialize();
  static unsigned reserve(const std::string& name, uint32_t size, const Resolver& deref);
  // 0xFFFFFFFF for a category that is not reserved.
  static Token alloc(unsigned category);
  static void dealloc(Token t);
  static void drain(unsigned category);
  static bool verify(Token t, unsigned category, const char* file, int line);
  static boost::shared_ptr<CObject> deref(Token t);
  static std::string categoryName(unsigned category);
};

}  // namespace korvath

#endif  // KORVATH_BASE_TOKEN_H
