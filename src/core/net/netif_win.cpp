// winsock2.h first: iphlpapi.h needs its types and windows.h must not pull in winsock 1.
#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "core/base/winutf.h"
#include "core/net/netif.h"
#include "core/net/netif_sys.h"

namespace core::netif {

std::vector<Interface> list() {
    std::vector<Interface> out;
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
    return out;
}

}  // namespace core::netif
