/*
 * Holds one token value behind a mutex its owner supplies; reset only forgets the value and does
 * not give the number back to the registry.
 */
#ifndef KORVATH_BASE_TOKEN_IMPL_H
#define KORVATH_BASE_TOKEN_IMPL_H

#include "nc_korvath/base/thread.h"
#include "nc_korvath/base/types.h"

namespace korvath {

// A token kept under the owner's (recursive) lock.
class CTokenImpl {
 public:
  explicit CTokenImpl(mutex& lock) : m_lock(lock), m_token(kNoToken) {}

  bool init(Token t) {
    scoped_lock<mutex> guard(m_lock);
    m_token = t;
    return t != kNoToken;
  }

  void reset() {
    scoped_lock<mutex> guard(m_lock);
    m_token = kNoToken;
  }

  Token token() const {
    scoped_lock<mutex> guard(m_lock);
    return m_token;
  }

 private:
  // A reference, so the owner's mutex must outlive this object.
  mutex& m_lock;
  Token m_token;
};

}  // namespace korvath

#endif  // KORVATH_BASE_TOKEN_IMPL_H
