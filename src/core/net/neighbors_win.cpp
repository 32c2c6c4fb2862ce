// winsock2.h first: iphlpapi.h needs its types and windows.h must not pull in
// winsock 1; ws2tcpip.h before iphlpapi.h, whose neighbour-table part needs
// the IP helper definitions.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>

#include "core/net/neighbors.h"

namespace core::net {

std::vector<Neighbor> neighbor_table() {
    MIB_IPNET_TABLE2* table = nullptr;
    if (GetIpNetTable2(AF_INET, &table) != NO_ERROR || !table) return {};
    std::vector<Neighbor> out;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPNET_ROW2& row = table->Table[i];
        if (row.Address.si_family != AF_INET) continue;
        if (row.State == NlnsUnreachable || row.State == NlnsIncomplete ||
            row.PhysicalAddressLength != 6)
            continue;
        Mac mac{};
        std::copy_n(row.PhysicalAddress, 6, mac.begin());
        if (mac != Mac{}) out.push_back({ntohl(row.Address.Ipv4.sin_addr.s_addr), mac});
    }
    FreeMibTable(table);
    return out;
}

std::optional<Mac> neighbor_mac(uint32_t address) {
    for (const Neighbor& n : neighbor_table())
        if (n.address == address) return n.mac;
    return std::nullopt;
}

}  // namespace core::net
