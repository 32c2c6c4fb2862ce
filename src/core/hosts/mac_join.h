#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/hosts.h"

// Where a host is plugged in: a switch's MAC table joined by MAC with what
// the program already knows of the addresses (a sweep's hosts, the system's
// neighbour table). Nothing here asks the network.
namespace core::hosts {

// One address known to sit behind a MAC.
struct KnownAddress {
    std::string ip;
    std::string mac;       // any form net::parse_mac reads
    std::string hostname;  // empty when unknown
    std::string vendor;    // empty when unknown

    bool operator==(const KnownAddress&) const = default;
};

// One row of the table with what is known of its MAC. Several addresses
// behind one MAC (a router's, a host's aliases) are joined by ", ".
struct PlacedEntry {
    MacTableEntry entry;
    std::string ip;
    std::string hostname;
    std::string vendor;

    bool operator==(const PlacedEntry&) const = default;
};

// Gives the vendor of a MAC from the OUI database, or empty text.
using VendorOf = std::function<std::string(const std::string& mac)>;

// The table's rows in their order. `known` is read in order: addresses of a
// sweep first, then the neighbour table's (those add only addresses the sweep
// did not see). The vendor is the sweep's, else vendor_of's.
std::vector<PlacedEntry> join_mac_table(const std::vector<MacTableEntry>& table,
                                        const std::vector<KnownAddress>& known,
                                        const VendorOf& vendor_of);

// A port that holds more MACs than this is not one host's: an uplink, a
// hub, a phone with a PC behind it.
inline constexpr size_t kOneHostPerPort = 1;

// Where each MAC of the table sits, by its "AA:BB:CC:DD:EE:FF" text:
// "10 · Gi1/0/7", or "10 · Gi1/0/24 · varias MAC (12)" for a port holding
// several. Entries without a MAC the program can read are left out; a MAC
// the table lists twice keeps its first row.
std::unordered_map<std::string, std::string> switch_ports_by_mac(
    const std::vector<MacTableEntry>& table);

}  // namespace core::hosts
