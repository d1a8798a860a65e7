#ifndef PP_ERRORS_H
#define PP_ERRORS_H

#include <cstdint>

// Result codes of the platform. Their values are published: they reach the
// page inside events (a failed connect, a socket error), so they never change.
inline constexpr int32_t PP_OK = 0;
inline constexpr int32_t PP_OK_COMPLETIONPENDING = -1;
inline constexpr int32_t PP_ERROR_FAILED = -2;
inline constexpr int32_t PP_ERROR_ABORTED = -3;
inline constexpr int32_t PP_ERROR_BADARGUMENT = -4;
// An allowance is used up (a session's queue of unsent bytes is full).
inline constexpr int32_t PP_ERROR_NOQUOTA = -10;
inline constexpr int32_t PP_ERROR_INPROGRESS = -11;
inline constexpr int32_t PP_ERROR_NO_MESSAGE_LOOP = -51;
inline constexpr int32_t PP_ERROR_CONNECTION_CLOSED = -100;
inline constexpr int32_t PP_ERROR_CONNECTION_RESET = -101;
inline constexpr int32_t PP_ERROR_CONNECTION_REFUSED = -102;
inline constexpr int32_t PP_ERROR_CONNECTION_ABORTED = -103;
inline constexpr int32_t PP_ERROR_CONNECTION_FAILED = -104;
inline constexpr int32_t PP_ERROR_CONNECTION_TIMEDOUT = -105;
inline constexpr int32_t PP_ERROR_ADDRESS_INVALID = -106;
inline constexpr int32_t PP_ERROR_ADDRESS_UNREACHABLE = -107;
inline constexpr int32_t PP_ERROR_NAME_NOT_RESOLVED = -110;

namespace pp {

// The result code for a POSIX errno value; `fallback` when the table has no
// entry for it.
int32_t ResultFromErrno(int err, int32_t fallback = PP_ERROR_FAILED);

}  // namespace pp

#endif  // PP_ERRORS_H
