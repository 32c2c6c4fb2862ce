#include "core/hosts/mac_join.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/net/mac.h"

namespace core::hosts {
namespace {

// The one text every source's MAC is compared by.
std::optional<std::string> mac_key(const std::string& text) {
    const auto mac = net::parse_mac(text);
    if (!mac) return std::nullopt;
    return net::mac_text(*mac, net::MacCase::upper);
}

void add_unique(std::string& list, const std::string& item) {
    if (item.empty()) return;
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t end = std::min(list.find(", ", pos), list.size());
        if (list.compare(pos, end - pos, item) == 0) return;
        pos = end + 2;
    }
    if (!list.empty()) list += ", ";
    list += item;
}

}  // namespace

std::vector<PlacedEntry> join_mac_table(const std::vector<MacTableEntry>& table,
                                        const std::vector<KnownAddress>& known,
                                        const VendorOf& vendor_of) {
    struct Facts {
        std::string ip, hostname, vendor;
    };
    std::unordered_map<std::string, Facts> by_mac;
    for (const KnownAddress& k : known) {
        const auto key = mac_key(k.mac);
        if (!key) continue;
        Facts& f = by_mac[*key];
        add_unique(f.ip, k.ip);
        add_unique(f.hostname, k.hostname);
        if (f.vendor.empty()) f.vendor = k.vendor;
    }
    std::vector<PlacedEntry> out;
    out.reserve(table.size());
    for (const MacTableEntry& e : table) {
        PlacedEntry p{e, {}, {}, {}};
        const auto key = mac_key(e.mac);
        if (key) {
            if (const auto it = by_mac.find(*key); it != by_mac.end()) {
                p.ip = it->second.ip;
                p.hostname = it->second.hostname;
                p.vendor = it->second.vendor;
            }
            if (p.vendor.empty() && vendor_of) p.vendor = vendor_of(*key);
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::unordered_map<std::string, std::string> switch_ports_by_mac(
    const std::vector<MacTableEntry>& table) {
    std::map<std::string, std::set<std::string>> macs_on_port;
    for (const MacTableEntry& e : table)
        if (const auto key = mac_key(e.mac)) macs_on_port[e.port].insert(*key);
    std::unordered_map<std::string, std::string> out;
    for (const MacTableEntry& e : table) {
        const auto key = mac_key(e.mac);
        if (!key || out.count(*key)) continue;
        std::string text = e.vlan.empty() ? e.port : e.vlan + " · " + e.port;
        const size_t n = macs_on_port[e.port].size();
        if (n > kOneHostPerPort) text += " · varias MAC (" + std::to_string(n) + ")";
        out.emplace(*key, std::move(text));
    }
    return out;
}

}  // namespace core::hosts
