#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/types.h"

// LAN discovery: local interfaces, networks and the default gateway.
namespace core::scanner {

// Fixed when the program starts: the packet facility could be loaded with
// everything the ARP sweep needs / the vendor database could be loaded.
// Only tests change them, to walk the fallbacks.
extern bool PACKET_DRIVER_AVAILABLE;
extern bool VENDOR_DB_AVAILABLE;

// Usable IPv4 addresses of the interfaces that are up, loopback excluded.
std::vector<InterfaceInfo> get_local_interfaces();

// "192.168.1.10", "255.255.255.0" -> "192.168.1.0/24"; a mask that is not
// contiguous (or a bad address) gives the address's first three parts + ".0/24".
std::string ip_to_network(const std::string& ip, const std::string& netmask);

// The default gateway from `ipconfig` (Windows) or `ip route`, or nullopt.
std::optional<std::string> get_gateway();

// The parsers behind get_gateway, over the tools' decoded output.
std::optional<std::string> parse_gateway_ipconfig(const std::string& output);
std::optional<std::string> parse_gateway_ip_route(const std::string& output);

}  // namespace core::scanner
