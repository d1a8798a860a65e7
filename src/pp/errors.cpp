/*
 * Turns errno values into result codes through a small constant table, read from the top until an
 * entry matches.
 */
#include "pp/errors.h"

#include <cerrno>

namespace pp {

namespace {

struct ErrnoResult {
  int err;
  int32_t result;
};

// The one place where system errors become platform results.
constexpr ErrnoResult kErrnoResults[] = {
    {ECONNREFUSED, PP_ERROR_CONNECTION_REFUSED},
    {ECONNRESET, PP_ERROR_CONNECTION_RESET},
    {EPIPE, PP_ERROR_CONNECTION_RESET},
    {ECONNABORTED, PP_ERROR_CONNECTION_ABORTED},
    {ETIMEDOUT, PP_ERROR_CONNECTION_TIMEDOUT},
    {ESHUTDOWN, PP_ERROR_CONNECTION_CLOSED},
    {ENETUNREACH, PP_ERROR_ADDRESS_UNREACHABLE},
    {EHOSTUNREACH, PP_ERROR_ADDRESS_UNREACHABLE},
    {ENETDOWN, PP_ERROR_ADDRESS_UNREACHABLE},
    {EHOSTDOWN, PP_ERROR_ADDRESS_UNREACHABLE},
    {EADDRNOTAVAIL, PP_ERROR_ADDRESS_INVALID},
    {EAFNOSUPPORT, PP_ERROR_ADDRESS_INVALID},
    {ECANCELED, PP_ERROR_ABORTED},
};

}  // namespace

// Several errors may share one result: EPIPE gives PP_ERROR_CONNECTION_RESET just as ECONNRESET
// does. Zero has no entry either, so it gives `fallback`, not PP_OK; call this only after a
// failure.
int32_t ResultFromErrno(int err, int32_t fallback) {
  for (const ErrnoResult& entry : kErrnoResults) {
    if (entry.err == err) return entry.result;
  }
  return fallback;
}

}  // namespace pp
