#ifndef KORVATH_BASE_TOKEN_H
#define KORVATH_BASE_TOKEN_H

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/function.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "nc_korvath/base/object.h"
#include "nc_korvath/base/types.h"
#include "pp/lock.h"

namespace korvath {

// The token registry: categories reserved by containers, tokens drawn from them.
// token = (category << 16) | number; categories count from 1. Numbers are handed out in
// turn from 0; once the counter wraps it passes over the numbers still held, so a token
// names one live object at a time. With all 65536 numbers of a category held, alloc fails.
class token {
 public:
  typedef boost::function<boost::shared_ptr<CObject>(Token)> Resolver;

  // Resolves a token through a container's lookup while the container lives, and to an
  // empty pointer once it is gone. Lookup is a pointer to a member function of C, const or
  // not, taking the token and returning a shared pointer to the object (to a CObject, a
  // class derived from it, or an interface of one):
  //   token::reserve("Chat", token::max, token::DerefFunctor(chats, &CChats::getChat));
  template <class C, class Lookup>
  class DerefFunctor {
   public:
    DerefFunctor(const boost::shared_ptr<C>& container, Lookup lookup) : m_container(container), m_lookup(lookup) {}
    DerefFunctor(const boost::weak_ptr<C>& container, Lookup lookup) : m_container(container), m_lookup(lookup) {}

    boost::shared_ptr<CObject> operator()(Token t) const {
      boost::shared_ptr<C> c = m_container.lock();
      if (!c || !m_lookup) return boost::shared_ptr<CObject>();
      return asObject((c.get()->*m_lookup)(t));
    }

   private:
    template <class T>
    static boost::shared_ptr<CObject> asObject(const boost::shared_ptr<T>& p) {
      if constexpr (std::is_convertible<T*, CObject*>::value) {
        return p;
      } else {
        return boost::dynamic_pointer_cast<CObject>(p);
      }
    }

    boost::weak_ptr<C> m_container;
    Lookup m_lookup;
  };

  static const uint32_t max = 0xFFFF;

  static void initialize();
  static void deinitialize();
  static unsigned reserve(const std::string& name, uint32_t size, const Resolver& deref);
  // 0xFFFFFFFF (kNoToken) for a category that is not reserved, or whose numbers are all held.
  static Token alloc(unsigned category);
  // Gives the number back; one that is not held (never handed out, or already given back)
  // changes nothing.
  static void dealloc(Token t);
  static void drain(unsigned category);
  static bool verify(Token t, unsigned category, const char* file, int line);
  static boost::shared_ptr<CObject> deref(Token t);
  // "???" for a category that is not reserved.
  static std::string categoryName(unsigned category);

 private:
  struct tokenpool {
    uint32_t cat;
    std::string name;
    uint32_t size;  // recorded, not enforced
    uint32_t next;  // where the search for a free number starts
    uint32_t alloced;
    Resolver deref;
    // One bit per number held; made on the first alloc.
    std::vector<uint32_t> held;
  };
  typedef std::map<uint32_t, tokenpool> pool_map;

  // The first free number at or after `from`, wrapping; the pool has one.
  static uint32_t freeNumber(const tokenpool& pool, uint32_t from);

  // Never destroyed: containers may drain their categories while the program exits.
  static pool_map& m_pools;
  static uint32_t m_next_category;
  // Plain lock: no operation calls another, nor a resolver, while holding it.
  static pp::Lock& m_lock;

  friend class token_test_access;
};

}  // namespace korvath

#endif  // KORVATH_BASE_TOKEN_H
