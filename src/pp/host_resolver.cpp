/*
 * Looks a name up with getaddrinfo on the calling thread and copies what it finds into the
 * resolver's own members. The getters read those copies, so they need a Resolve first and show
 * only the latest one. No lock guards the members, so a Resolve must not overlap other calls on
 * the same object.
 */
#include "pp/host_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "pp/errors.h"

namespace pp {

namespace {

NetAddress ToNetAddress(const sockaddr_in& address) {
  PP_NetAddress_IPv4 ipv4{};
  ipv4.port = address.sin_port;
  // Port and address both stay in network byte order, as the system gave them.
  std::memcpy(ipv4.addr, &address.sin_addr.s_addr, sizeof(ipv4.addr));
  return NetAddress(InstanceHandle(0), ipv4);
}

}  // namespace

HostResolver::HostResolver(const InstanceHandle&) {}

int32_t HostResolver::Resolve(const char* host, uint16_t port, const PP_HostResolver_Hint& hint,
                              const CompletionCallback& callback) {
  if (!callback.IsBlocking() || host == nullptr) return PP_ERROR_BADARGUMENT;
  // Old results go before the lookup, so a failed one leaves no addresses behind; a call refused
  // above keeps them.
  canonical_name_.clear();
  addresses_.clear();

  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  if (hint.flags & PP_HOSTRESOLVER_FLAG_CANONNAME) hints.ai_flags |= AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    return PP_ERROR_NAME_NOT_RESOLVED;
  }
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_canonname != nullptr && canonical_name_.empty()) canonical_name_ = entry->ai_canonname;
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr ||
        entry->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in))) {
      continue;
    }
    sockaddr_in address;
    std::memcpy(&address, entry->ai_addr, sizeof(address));
    // The lookup was given no service, so the port is filled in here: 80 becomes the bytes 0, 80.
    address.sin_port = htons(port);
    addresses_.push_back(ToNetAddress(address));
  }
  freeaddrinfo(found);
  return addresses_.empty() ? PP_ERROR_NAME_NOT_RESOLVED : PP_OK;
}

Var HostResolver::GetCanonicalName() const { return Var(canonical_name_); }

uint32_t HostResolver::GetNetAddressCount() const { return static_cast<uint32_t>(addresses_.size()); }

NetAddress HostResolver::GetNetAddress(uint32_t index) const {
  return index < addresses_.size() ? addresses_[index] : NetAddress();
}

}  // namespace pp
