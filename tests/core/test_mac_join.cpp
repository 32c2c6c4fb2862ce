// A switch's MAC table joined with what the program knows of the addresses:
// which host sits on which port, and which ports hold more than one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hosts/mac_join.h"

namespace {

namespace hosts = core::hosts;
using hosts::KnownAddress;
using hosts::MacTableEntry;

// An access switch: three hosts on their own ports, an uplink (Gi1/0/24)
// behind which the router and two more hosts sit, and a phone with a PC
// behind it on Gi1/0/9 in two VLANs.
const std::vector<MacTableEntry> kTable = {
    {"10", "02:00:00:00:00:01", "DYNAMIC", "Gi1/0/1"},
    {"10", "02:00:00:00:00:02", "DYNAMIC", "Gi1/0/2"},
    {"10", "00:1B:21:00:00:03", "DYNAMIC", "Gi1/0/3"},
    {"10", "02:00:00:00:00:a0", "DYNAMIC", "Gi1/0/24"},
    {"10", "02:00:00:00:00:A1", "DYNAMIC", "Gi1/0/24"},
    {"20", "02:00:00:00:00:A2", "DYNAMIC", "Gi1/0/24"},
    {"10", "02:00:00:00:00:B0", "DYNAMIC", "Gi1/0/9"},
    {"30", "02:00:00:00:00:B1", "DYNAMIC", "Gi1/0/9"},
    {"1", "0100.0ccc.cccc", "STATIC", "CPU"},
    {"10", "not-a-mac", "DYNAMIC", "Gi1/0/5"},
};

std::string fake_vendor(const std::string& mac) {
    return mac.rfind("00:1B:21", 0) == 0 ? "Intel" : "";
}

TEST(MacJoin, EveryRowGetsWhatIsKnownOfItsMac) {
    const std::vector<KnownAddress> known = {
        // A sweep's hosts first: name and vendor come from them.
        {"10.0.0.1", "02:00:00:00:00:01", "pc1.lab", "Acme"},
        {"10.0.0.2", "02-00-00-00-00-02", "", ""},      // Windows form, no name
        {"10.0.0.254", "02:00:00:00:00:A0", "gw", ""},  // the router...
        // ...then the neighbour table: only addresses the sweep did not see.
        {"10.0.0.253", "02:00:00:00:00:a0", "", ""},  // ...answering for a second address
        {"10.0.0.1", "02:00:00:00:00:01", "", ""},    // already known: not repeated
        {"10.0.0.3", "00:1b:21:00:00:03", "", ""},
        {"10.0.0.77", "02:00:00:00:00:77", "", ""},  // a MAC the switch does not hold
    };
    struct Case {
        size_t row;
        const char* ip;
        const char* hostname;
        const char* vendor;
    };
    const Case cases[] = {
        {0, "10.0.0.1", "pc1.lab", "Acme"},
        {1, "10.0.0.2", "", ""},
        {2, "10.0.0.3", "", "Intel"},  // vendor from the OUI database
        {3, "10.0.0.254, 10.0.0.253", "gw", ""},
        {4, "", "", ""},  // on the uplink, never seen: nothing made up
        {8, "", "", ""},
        {9, "", "", ""},  // a MAC nobody can read joins nothing
    };
    const auto placed = hosts::join_mac_table(kTable, known, fake_vendor);
    ASSERT_EQ(placed.size(), kTable.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(placed[c.row].entry, kTable[c.row]);
        EXPECT_EQ(placed[c.row].ip, c.ip);
        EXPECT_EQ(placed[c.row].hostname, c.hostname);
        EXPECT_EQ(placed[c.row].vendor, c.vendor);
    }
    // Without any source of addresses the rows still get their vendor.
    const auto bare = hosts::join_mac_table(kTable, {}, fake_vendor);
    EXPECT_EQ(bare[2].vendor, "Intel");
    EXPECT_EQ(bare[2].ip, "");
    EXPECT_TRUE(hosts::join_mac_table({}, known, fake_vendor).empty());
}

TEST(MacJoin, PortOfEachMacAndPortsHoldingSeveral) {
    const auto ports = hosts::switch_ports_by_mac(kTable);
    struct Case {
        const char* mac;
        const char* port;  // "" when the MAC has none
    };
    const Case cases[] = {
        {"02:00:00:00:00:01", "10 · Gi1/0/1"},
        {"00:1B:21:00:00:03", "10 · Gi1/0/3"},
        {"02:00:00:00:00:A0", "10 · Gi1/0/24 · varias MAC (3)"},  // the uplink
        {"02:00:00:00:00:A2", "20 · Gi1/0/24 · varias MAC (3)"},  // counted across VLANs
        {"02:00:00:00:00:B1", "30 · Gi1/0/9 · varias MAC (2)"},   // a phone and its PC
        {"01:00:0C:CC:CC:CC", "1 · CPU"},
        {"02:00:00:00:00:77", ""},
    };
    for (const Case& c : cases) {
        const auto it = ports.find(c.mac);
        EXPECT_EQ(it == ports.end() ? std::string() : it->second, c.port) << c.mac;
    }
    EXPECT_EQ(ports.size(), 9u);  // every readable MAC, once
    // A MAC listed twice keeps its first row; it still counts once on its port.
    const auto twice =
        hosts::switch_ports_by_mac({{"10", "02:00:00:00:00:01", "DYNAMIC", "Gi1/0/1"},
                                    {"10", "0200.0000.0001", "STATIC", "Gi1/0/1"},
                                    {"99", "02:00:00:00:00:01", "DYNAMIC", "Gi1/0/2"}});
    EXPECT_EQ(twice.at("02:00:00:00:00:01"), "10 · Gi1/0/1");
}

}  // namespace
