#include "nc_korvath/base/token.h"

#include <utility>

namespace korvath {

token::pool_map& token::m_pools = *new token::pool_map;
uint32_t token::m_next_category = 1;
pp::Lock& token::m_lock = *new pp::Lock;

void token::initialize() {
  // The registry is ready from start-up; taking the lock once keeps the old contract.
  pp::AutoLock guard(m_lock);
}

void token::deinitialize() {
  pool_map gone;
  {
    pp::AutoLock guard(m_lock);
    gone.swap(m_pools);
  }
  // Resolvers are destroyed outside the lock: they may hold container references.
}

unsigned token::reserve(const std::string& name, uint32_t size, const Resolver& deref) {
  tokenpool pool;
  pool.name = name;
  pool.size = size;
  pool.next = 0;
  pool.alloced = 0;
  pool.deref = deref;
  pp::AutoLock guard(m_lock);
  pool.cat = m_next_category++;
  m_pools[pool.cat] = std::move(pool);
  return pool.cat;
}

Token token::alloc(unsigned category) {
  pp::AutoLock guard(m_lock);
  pool_map::iterator it = m_pools.find(category);
  if (it == m_pools.end()) return kNoToken;
  uint32_t n = it->second.next++;
  ++it->second.alloced;
  return (static_cast<uint32_t>(category) << 16) | (n & 0xFFFFu);
}

void token::dealloc(Token t) {
  pp::AutoLock guard(m_lock);
  pool_map::iterator it = m_pools.find(t >> 16);
  if (it != m_pools.end()) --it->second.alloced;
}

void token::drain(unsigned category) {
  Resolver gone;
  pp::AutoLock guard(m_lock);
  pool_map::iterator it = m_pools.find(category);
  if (it == m_pools.end()) return;
  gone.swap(it->second.deref);
  m_pools.erase(it);
  // The guard goes before the resolver: it is destroyed outside the lock.
}

bool token::verify(Token t, unsigned category, const char*, int) {
  pp::AutoLock guard(m_lock);
  pool_map::const_iterator it = m_pools.find(t >> 16);
  return it != m_pools.end() && it->second.cat == category;
}

boost::shared_ptr<CObject> token::deref(Token t) {
  Resolver resolver;
  {
    pp::AutoLock guard(m_lock);
    pool_map::const_iterator it = m_pools.find(t >> 16);
    if (it == m_pools.end()) return boost::shared_ptr<CObject>();
    resolver = it->second.deref;
  }
  // Called unlocked: a resolver takes its container's lock, and containers allocate
  // tokens while holding theirs.
  if (!resolver) return boost::shared_ptr<CObject>();
  return resolver(t);
}

std::string token::categoryName(unsigned category) {
  pp::AutoLock guard(m_lock);
  pool_map::const_iterator it = m_pools.find(category);
  return it == m_pools.end() ? std::string("???") : it->second.name;
}

}  // namespace korvath
