#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <algorithm>

#include "core/net/netif.h"
#include "core/net/netif_sys.h"

namespace core::netif {
namespace {

std::string text_of(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (!sa) return {};
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
    return buf;
}

}  // namespace

std::vector<Interface> list() {
    std::vector<Interface> out;
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) return out;
    std::vector<Interface> without_addresses;
    std::vector<std::pair<std::string, Mac> > macs;  // by device, from the link-layer entries
    for (ifaddrs* a = head; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        const int family = a->ifa_addr ? a->ifa_addr->sa_family : AF_UNSPEC;
        const bool is_ip = family == AF_INET || family == AF_INET6;
        Interface& iface = entry(is_ip ? out : without_addresses, a->ifa_name);
        iface.has_link_state = true;
        iface.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
        iface.loopback = a->ifa_flags & IFF_LOOPBACK;
        if (family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            if (ll->sll_hatype == ARPHRD_ETHER && ll->sll_halen == 6) {
                Mac mac{};
                std::copy(ll->sll_addr, ll->sll_addr + 6, mac.begin());
                macs.emplace_back(a->ifa_name, mac);
            }
        }
        if (!is_ip) continue;
        Address addr;
        addr.ipv4 = family == AF_INET;
        addr.address = text_of(a->ifa_addr);
        if (addr.ipv4) addr.netmask = text_of(a->ifa_netmask);
        iface.addresses.push_back(addr);
    }
    freeifaddrs(head);
    for (auto& i : without_addresses) {
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const Interface& o) { return o.name == i.name; });
        if (it == out.end()) out.push_back(i);
    }
    for (auto& i : out) {
        i.device = i.name.substr(0, i.name.find(':'));
        for (const auto& [device, mac] : macs)
            if (device == i.device) i.mac = mac;
    }
    return out;
}

}  // namespace core::netif
