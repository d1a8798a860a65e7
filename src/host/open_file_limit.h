#ifndef HOST_OPEN_FILE_LIMIT_H
#define HOST_OPEN_FILE_LIMIT_H

#include <sys/resource.h>

#include <functional>
#include <string>

namespace host {

// Every student connection takes a descriptor: a class of hundreds must not stop at
// the common soft limit of 1024 when the system allows more. `note` says when it cannot.
inline void RaiseOpenFileLimit(const std::function<void(const std::string&)>& note) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    note("tutor_host: the open-file limit stays at " + std::to_string(static_cast<unsigned long long>(soft)));
  }
}

}  // namespace host

#endif  // HOST_OPEN_FILE_LIMIT_H
