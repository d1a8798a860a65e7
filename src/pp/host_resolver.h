#ifndef PP_HOST_RESOLVER_H
#define PP_HOST_RESOLVER_H

#include <cstdint>
#include <string>
#include <vector>

#include "pp/completion_callback.h"
#include "pp/instance_handle.h"
#include "pp/net_address.h"
#include "pp/var.h"

enum PP_HostResolver_Flag {
  // Also ask for the host's canonical name.
  PP_HOSTRESOLVER_FLAG_CANONNAME = 1 << 0,
};

struct PP_HostResolver_Hint {
  PP_NetAddress_Family family;  // only IPv4 addresses are ever returned
  int32_t flags;                // PP_HostResolver_Flag bits
};

namespace pp {

// Turns a host name into IPv4 addresses through the system resolver.
class HostResolver {
 public:
  explicit HostResolver(const InstanceHandle& instance);

  // Resolves `host` for `port` (host byte order). Only blocking: `callback`
  // must be BlockUntilComplete(), and the calling thread waits. PP_OK, or
  // PP_ERROR_NAME_NOT_RESOLVED when the name has no IPv4 address.
  int32_t Resolve(const char* host, uint16_t port, const PP_HostResolver_Hint& hint,
                  const CompletionCallback& callback);

  // The results of the last successful Resolve.
  Var GetCanonicalName() const;
  uint32_t GetNetAddressCount() const;
  NetAddress GetNetAddress(uint32_t index) const;  // no address past the end

 private:
  std::string canonical_name_;
  std::vector<NetAddress> addresses_;
};

}  // namespace pp

#endif  // PP_HOST_RESOLVER_H
