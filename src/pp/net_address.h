#ifndef PP_NET_ADDRESS_H
#define PP_NET_ADDRESS_H

#include <cstdint>

#include "pp/instance_handle.h"

enum PP_NetAddress_Family {
  PP_NETADDRESS_FAMILY_UNSPECIFIED = 0,
  PP_NETADDRESS_FAMILY_IPV4 = 1,
};

// An IPv4 address and port as the platform passes them.
struct PP_NetAddress_IPv4 {
  uint16_t port;    // in network byte order
  uint8_t addr[4];  // in network byte order: addr[0] is the first number
};

namespace pp {

// A network address: an IPv4 address with its port, or nothing.
class NetAddress {
 public:
  // No address.
  NetAddress();
  NetAddress(const InstanceHandle& instance, const PP_NetAddress_IPv4& ipv4_addr);

  bool is_null() const { return family_ == PP_NETADDRESS_FAMILY_UNSPECIFIED; }
  PP_NetAddress_Family GetFamily() const { return family_; }

  // Copies the IPv4 address out; false for no address.
  bool DescribeAsIPv4Address(PP_NetAddress_IPv4* ipv4_addr) const;

 private:
  PP_NetAddress_Family family_;
  PP_NetAddress_IPv4 ipv4_;
};

}  // namespace pp

#endif  // PP_NET_ADDRESS_H
