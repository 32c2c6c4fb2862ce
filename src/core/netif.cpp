#include "core/netif.h"

#include <algorithm>

#ifdef _WIN32
// winsock2.h first: iphlpapi.h needs its types and windows.h must not pull in winsock 1.
#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include "core/winutf.h"
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace core::netif {
namespace {

Interface& entry(std::vector<Interface>& list, const std::string& name) {
    auto it =
        std::find_if(list.begin(), list.end(), [&](const Interface& i) { return i.name == name; });
    if (it != list.end()) return *it;
    list.push_back(Interface{name, false, false, {}});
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
        iface.has_link_state = true;
        iface.up = a->OperStatus == IfOperStatusUp;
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
    for (ifaddrs* a = head; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        const int family = a->ifa_addr ? a->ifa_addr->sa_family : AF_UNSPEC;
        const bool is_ip = family == AF_INET || family == AF_INET6;
        Interface& iface = entry(is_ip ? out : without_addresses, a->ifa_name);
        iface.has_link_state = true;
        iface.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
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
#endif
    return out;
}

}  // namespace core::netif
