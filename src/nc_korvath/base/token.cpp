#include "nc_korvath/base/token.h"

#include <utility>

namespace korvath {

namespace {

constexpr uint32_t kNumbers = 0x10000;
constexpr uint32_t kWordBits = 32;
constexpr uint32_t kWords = kNumbers / kWordBits;

bool isHeld(const std::vector<uint32_t>& held, uint32_t n) { return (held[n / kWordBits] >> (n % kWordBits)) & 1u; }

// The lowest set bit of a non-zero word.
uint32_t lowestBit(uint32_t word) {
  uint32_t bit = 0;
  while ((word & 1u) == 0) {
    word >>= 1;
    ++bit;
  }
  return bit;
}

}  // namespace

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

uint32_t token::freeNumber(const tokenpool& pool, uint32_t from) {
  // Word by word from `from` round to the word it is in, whose lower bits come last.
  const uint32_t start = from / kWordBits;
  uint32_t free = ~pool.held[start] & (~0u << (from % kWordBits));
  for (uint32_t step = 0; step <= kWords; ++step) {
    const uint32_t word = (start + step) % kWords;
    if (step > 0) free = ~pool.held[word];
    if (free != 0) return word * kWordBits + lowestBit(free);
  }
  return from;  // not reached while a number is free
}

Token token::alloc(unsigned category) {
  // A larger category would not fit above the number, and with the largest, number
  // 0xFFFF would spell kNoToken.
  if (category >= 0xFFFFu) return kNoToken;
  pp::AutoLock guard(m_lock);
  pool_map::iterator it = m_pools.find(category);
  if (it == m_pools.end()) return kNoToken;
  tokenpool& pool = it->second;
  if (pool.alloced >= kNumbers) return kNoToken;
  if (pool.held.empty()) pool.held.assign(kWords, 0);
  uint32_t n = pool.next % kNumbers;
  // Only after the counter has wrapped can the next number still be held.
  if (isHeld(pool.held, n)) n = freeNumber(pool, n);
  pool.held[n / kWordBits] |= 1u << (n % kWordBits);
  pool.next = (n + 1) % kNumbers;
  ++pool.alloced;
  return (static_cast<uint32_t>(category) << 16) | n;
}

void token::dealloc(Token t) {
  pp::AutoLock guard(m_lock);
  pool_map::iterator it = m_pools.find(t >> 16);
  if (it == m_pools.end()) return;
  tokenpool& pool = it->second;
  const uint32_t n = t & 0xFFFFu;
  if (pool.held.empty() || !isHeld(pool.held, n)) return;
  pool.held[n / kWordBits] &= ~(1u << (n % kWordBits));
  --pool.alloced;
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
