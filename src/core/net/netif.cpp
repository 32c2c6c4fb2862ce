#include "core/net/netif.h"

#include <algorithm>

#ifdef _WIN32
// winsock2.h first: iphlpapi.h needs its types and windows.h must not pull in winsock 1.
#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include "core/base/winutf.h"
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#ifdef __linux__
#include <linux/if_packet.h>
#include <net/if_arp.h>
#endif
#endif

namespace core::netif {
namespace {

Interface& entry(std::vector<Interface>& list, const std::string& name) {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const Interface& i) { return i.name == name; });
    if (it != list.end()) return *it;
    Interface fresh;
    fresh.name = name;
    fresh.device = name;
    list.push_back(fresh);
    return list.back();
}

#ifndef _WIN32
std::string text_of(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (!sa) return {};
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
    return buf;
}
#endif

}  // namespace

std::vector<Interface> list() {
    std::vector<Interface> out;
#ifdef _WIN32
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buf.resize(size);
        rc = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        Interface& iface = entry(out, wide_to_utf8(a->FriendlyName));
        iface.device = std::string("\\Device\\NPF_") + a->AdapterName;  // Npcap's name
        iface.has_link_state = true;
        iface.up = a->OperStatus == IfOperStatusUp;
        iface.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        if (a->PhysicalAddressLength == 6 &&
            (a->IfType == IF_TYPE_ETHERNET_CSMACD || a->IfType == IF_TYPE_IEEE80211)) {
            Mac mac{};
            std::copy(a->PhysicalAddress, a->PhysicalAddress + 6, mac.begin());
            iface.mac = mac;
        }
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            char text[INET6_ADDRSTRLEN] = {};
            Address addr;
            if (sa->sa_family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text,
                          sizeof text);
                ULONG mask = 0;
                ConvertLengthToIpv4Mask(u->OnLinkPrefixLength, &mask);
                in_addr m;
                m.s_addr = mask;
                char mtext[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &m, mtext, sizeof mtext);
                addr.netmask = mtext;
            } else if (sa->sa_family == AF_INET6) {
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text,
                          sizeof text);
                addr.ipv4 = false;
            } else {
                continue;
            }
            addr.address = text;
            iface.addresses.push_back(addr);
        }
    }
#else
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
#ifdef __linux__
        if (family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            if (ll->sll_hatype == ARPHRD_ETHER && ll->sll_halen == 6) {
                Mac mac{};
                std::copy(ll->sll_addr, ll->sll_addr + 6, mac.begin());
                macs.emplace_back(a->ifa_name, mac);
            }
        }
#endif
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
#endif
    return out;
}

std::optional<Interface> find(const std::string& name) {
    for (auto& i : list()) {
        if (i.name == name || i.device == name) return i;
#ifdef _WIN32
        if (i.device == "\\Device\\NPF_" + name) return i;
#endif
    }
    return std::nullopt;
}

}  // namespace core::netif
