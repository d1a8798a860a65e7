/*
 * Holds an IPv4 address tagged with its family; without that tag DescribeAsIPv4Address returns
 * false and leaves the output untouched.
 */
#include "pp/net_address.h"

namespace pp {

NetAddress::NetAddress() : family_(PP_NETADDRESS_FAMILY_UNSPECIFIED), ipv4_{} {}

NetAddress::NetAddress(const InstanceHandle&, const PP_NetAddress_IPv4& ipv4_addr)
    : family_(PP_NETADDRESS_FAMILY_IPV4), ipv4_(ipv4_addr) {}

bool NetAddress::DescribeAsIPv4Address(PP_NetAddress_IPv4* ipv4_addr) const {
  if (family_ != PP_NETADDRESS_FAMILY_IPV4 || ipv4_addr == nullptr) return false;
  *ipv4_addr = ipv4_;
  return true;
}

}  // namespace pp
