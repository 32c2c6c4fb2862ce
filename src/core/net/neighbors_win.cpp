// winsock2.h first: iphlpapi.h needs its types and windows.h must not pull in
// winsock 1; ws2tcpip.h before iphlpapi.h, whose neighbour-table part needs
// the IP helper definitions.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>

#include "core/net/neighbors.h"

namespace core::net {

std::optional<Mac> neighbor_mac(uint32_t address) {
    MIB_IPNET_TABLE2* table = nullptr;
    if (GetIpNetTable2(AF_INET, &table) != NO_ERROR || !table) return std::nullopt;
    std::optional<Mac> found;
    const uint32_t wanted = htonl(address);
    for (ULONG i = 0; i < table->NumEntries && !found; ++i) {
        const MIB_IPNET_ROW2& row = table->Table[i];
        if (row.Address.si_family != AF_INET || row.Address.Ipv4.sin_addr.s_addr != wanted)
            continue;
        if (row.State == NlnsUnreachable || row.State == NlnsIncomplete ||
            row.PhysicalAddressLength != 6)
            continue;
        Mac mac{};
        std::copy_n(row.PhysicalAddress, 6, mac.begin());
        if (mac != Mac{}) found = mac;
    }
    FreeMibTable(table);
    return found;
}

}  // namespace core::net
