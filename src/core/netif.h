#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The system statistics facility, interface slice: every interface with its
// link state and addresses (getifaddrs on Linux, GetAdaptersAddresses on Windows).
namespace core::netif {

struct Address {
    bool ipv4 = true;
    std::string address;  // text form
    std::string netmask;  // dotted quad for IPv4; empty when the system gives none
};

struct Interface {
    std::string name;  // on Windows the adapter's connection name
    bool has_link_state = false;
    bool up = false;  // administratively up with its link running
    std::vector<Address> addresses;
};

// Interfaces in the order in which the system lists their addresses; an
// interface without addresses comes after those with some.
std::vector<Interface> list();

}  // namespace core::netif
