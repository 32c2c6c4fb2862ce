#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/net/mac.h"

// The system statistics facility, interface slice: every interface with its
// link state and addresses (getifaddrs on Linux, GetAdaptersAddresses on Windows).
namespace core::netif {

struct Address {
    bool ipv4 = true;
    std::string address;  // text form
    std::string netmask;  // dotted quad for IPv4; empty when the system gives none
};

using net::Mac;  // the platform listings name it unqualified

struct Interface {
    std::string name;  // on Windows the adapter's connection name
    // The packet facility's name for the device: the same name on Linux (a
    // labelled alias such as "eth0:1" lives on "eth0"), the Npcap device
    // "\\Device\\NPF_{GUID}" on Windows.
    std::string device;
    bool has_link_state = false;
    bool up = false;  // administratively up with its link running
    bool loopback = false;
    std::optional<net::Mac> mac;  // only for Ethernet-framed devices (Ethernet, Wi-Fi)
    std::vector<Address> addresses;
};

// Interfaces in the order in which the system lists their addresses; an
// interface without addresses comes after those with some.
std::vector<Interface> list();

// The interface with that name (on Windows also its adapter GUID name).
std::optional<Interface> find(const std::string& name);

}  // namespace core::netif
