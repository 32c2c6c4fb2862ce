// The MAC address table as the switch families print it: each layout read by
// its header, the rows that belong to the switch itself left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hosts.h"
#include "core/net/mac.h"

namespace {

namespace hosts = core::hosts;
using hosts::MacTableEntry;

struct Layout {
    const char* name;
    const char* text;
    std::vector<MacTableEntry> rows;
};

const Layout kLayouts[] = {
    {"catalyst_2960_3750_9300",
     "SW1#show mac address-table\r\n"
     "          Mac Address Table\r\n"
     "-------------------------------------------\r\n"
     "\r\n"
     "Vlan    Mac Address       Type        Ports\r\n"
     "----    -----------       --------    -----\r\n"
     " All    0100.0ccc.cccc    STATIC      CPU\r\n"
     "   1    0011.2233.4455    DYNAMIC     Gi1/0/1\r\n"
     "  10    00a1.22aa.bbcc    DYNAMIC     Gi1/0/5\r\n"
     " 100    0100.5e00.0001    IGMP        Gi1/0/7, Gi1/0/8\r\n"
     "Total Mac Addresses for this criterion: 4\r\n"
     "SW1#",
     {{"1", "00:11:22:33:44:55", "DYNAMIC", "Gi1/0/1"},
      {"10", "00:A1:22:AA:BB:CC", "DYNAMIC", "Gi1/0/5"},
      {"100", "01:00:5E:00:00:01", "IGMP", "Gi1/0/7, Gi1/0/8"}}},
    {"catalyst_4500_4948",
     "Unicast Entries\n"
     " vlan   mac address     type        protocols               port\n"
     "-------+---------------+--------+---------------------+--------------------\n"
     "   1    0000.0c07.ac01   dynamic ip                    GigabitEthernet1/1\n"
     "  20    0011.2233.4455   static  ip,ipx,assigned,other Switch\n"
     "  30    0022.3344.5566   dynamic                       GigabitEthernet2/48\n"
     "\n"
     "Multicast Entries\n"
     " vlan   mac address     type    ports\n"
     "-------+---------------+-------+-------------------------------------------\n"
     "   1    ffff.ffff.ffff   system Gi1/1,Gi1/2,Switch\n",
     {{"1", "00:00:0C:07:AC:01", "dynamic", "GigabitEthernet1/1"},
      {"20", "00:11:22:33:44:55", "static", "Switch"},
      {"30", "00:22:33:44:55:66", "dynamic", "GigabitEthernet2/48"},
      {"1", "FF:FF:FF:FF:FF:FF", "system", "Gi1/1,Gi1/2,Switch"}}},
    {"catalyst_6500_6800",
     "Legend: * - primary entry\n"
     "        age - seconds since last seen\n"
     "        n/a - not available\n"
     "        R - router's mac\n"
     "        D - Duplicate mac address entry\n"
     "\n"
     "  vlan   mac address     type    learn     age              ports\n"
     "------+----------------+--------+-----+----------+--------------------------\n"
     "*  100  0011.2233.4455   dynamic  Yes          5   Gi1/1\n"
     "   200  0011.2233.4466   dynamic  Yes         30   Gi1/2\n"
     "R   10  0000.0c07.ac0a   static    No          -   Router\n"
     "D  300  0011.2233.4477   dynamic  Yes          1   Po2\n"
     "+  400  0011.2233.4488   dynamic  Yes          2   Te5/4\n"
     "*  ---  0000.0000.0001   static    No          -   Router\n",
     {{"100", "00:11:22:33:44:55", "dynamic", "Gi1/1"},
      {"200", "00:11:22:33:44:66", "dynamic", "Gi1/2"},
      {"10", "00:00:0C:07:AC:0A", "static", "Router"},
      {"300", "00:11:22:33:44:77", "dynamic", "Po2"},
      {"400", "00:11:22:33:44:88", "dynamic", "Te5/4"}}},
    {"nexus",
     "Legend: \n"
     "        * - primary entry, G - Gateway MAC, (R) - Routed MAC, O - Overlay MAC\n"
     "   VLAN     MAC Address      Type      age     Secure NTFY Ports\n"
     "---------+-----------------+--------+---------+------+----+------------------\n"
     "*   20     0050.56a3.1b2c   dynamic  0         F      F    Eth1/5\n"
     "G    -     0022.3344.5566   static   -         F      F    sup-eth1(R)\n",
     {{"20", "00:50:56:A3:1B:2C", "dynamic", "Eth1/5"}}},
    {"router_and_old_switch",
     "Router#show mac-address-table\n"
     "Destination Address  Address Type  VLAN  Destination Port\n"
     "-------------------  ------------  ----  --------------------\n"
     "0011.2233.4455       Self             1  Vlan1\n"
     "0003.e3b5.f1d0       Dynamic          1  FastEthernet0/1\n"
     "0003.e3b5.f1d1       Dynamic         20  FastEthernet0/2\n"
     "Router#",
     {{"1", "00:11:22:33:44:55", "Self", "Vlan1"},
      {"1", "00:03:E3:B5:F1:D0", "Dynamic", "FastEthernet0/1"},
      {"20", "00:03:E3:B5:F1:D1", "Dynamic", "FastEthernet0/2"}}},
    {"port_before_type_colon_macs",
     "  Vlan        Mac Address         Port       Type\n"
     "-------- --------------------- ---------- ----------\n"
     "   1      00:11:22:33:44:55        gi3      dynamic\n"
     "   1      00-11-22-33-44-66        gi4      dynamic\n",
     {{"1", "00:11:22:33:44:55", "dynamic", "gi3"}, {"1", "00:11:22:33:44:66", "dynamic", "gi4"}}},
    // No header: the row rule of the common layout.
    {"rows_without_header",
     "  10    00a1.22aa.bbcc    DYNAMIC     Gi1/0/5  more\n"
     "*  20    00a1.22aa.bbcd    DYNAMIC     Gi1/0/6\n",
     {{"10", "00:A1:22:AA:BB:CC", "DYNAMIC", "Gi1/0/5"}}},
};

class MacTableLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(MacTableLayouts, RowsComeFromTheColumnsTheHeaderNames) {
    const auto r = hosts::read_mac_table(GetParam().text, hosts::kMaxMacTableRows);
    EXPECT_TRUE(r.has_table);
    EXPECT_EQ(r.entries, GetParam().rows);
    EXPECT_EQ(r.rows_seen, GetParam().rows.size());
}

INSTANTIATE_TEST_SUITE_P(Switches, MacTableLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MacTable, WhatCountsAsATable) {
    struct Case {
        const char* text;
        bool table;
    };
    const Case cases[] = {
        {"Vlan    Mac Address       Type        Ports\n----    -----------       --------    "
         "-----\n"
         "SW1#",
         true},
        {"Total Mac Addresses for this criterion: 0\nSW1#", true},
        {"  10    00a1.22aa.bbcc    DYNAMIC     Gi1/0/5\n", true},
        {"% Invalid input detected at '^' marker.\r\nSW1>", false},
        {"SW1#show mac address-table\r\n          Mac Address Table\r\nSW1#", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hosts::read_mac_table(c.text, 10).has_table, c.table) << c.text;
}

TEST(MacTable, RowsPastTheLimitAreCountedNotKept) {
    std::string text = "Vlan    Mac Address       Type        Ports\n";
    for (int i = 0; i < 250; ++i) {
        char row[64];
        std::snprintf(row, sizeof row, " 10    0011.2233.%04x    DYNAMIC     Gi1/0/1\n", i);
        text += row;
    }
    const auto r = hosts::read_mac_table(text, 100);
    ASSERT_EQ(r.entries.size(), 100u);
    EXPECT_EQ(r.rows_seen, 250u);
    EXPECT_EQ(r.entries.back().mac, "00:11:22:33:00:63");
}

// What a hostile switch puts in its fields never reaches the table: no
// escape sequence, no bell, no NUL, no C1 control.
TEST(MacTable, ControlCharactersAreStrippedFromEveryField) {
    const std::string text =
        "Vlan    Mac Address       Type        Ports\n"
        "  1\x07    0011.2233.4455    DYN\x1b[31mAMIC\x1b[0m     Gi1/0/1\xc2\x9b\x1b]0;title\x07\n"
        "  2    0011.2233.4456    STATIC     Po" +
        std::string(1, '\0') + "1\n";
    const auto r = hosts::read_mac_table(text, 10);
    const std::vector<MacTableEntry> want = {{"1", "00:11:22:33:44:55", "DYNAMIC", "Gi1/0/1"},
                                             {"2", "00:11:22:33:44:56", "STATIC", "Po1"}};
    EXPECT_EQ(r.entries, want);
    EXPECT_EQ(hosts::strip_controls("a\tb\r\nc\x7f\x01\xc2\xa0z"), "a\tb\r\nc\xc2\xa0z");
}

TEST(MacText, TheFormsDevicesPrint) {
    const core::net::Mac want{0x00, 0xA1, 0x22, 0xAA, 0xBB, 0xCC};
    for (const char* text : {"00a1.22aa.bbcc", "00:A1:22:aa:bb:cc", "00-a1-22-AA-BB-CC"})
        EXPECT_EQ(core::net::parse_mac(text), want) << text;
    for (const char* text : {"00a1.22aa.bbc", "00a1-22aa-bbcc", "00:a1:22-aa:bb:cc", "00a122aabbcc",
                             "00a1.22aa.bbcg", " 00a1.22aa.bbcc", "00:a1:22:aa:bb:cc:"})
        EXPECT_FALSE(core::net::parse_mac(text)) << text;
}

TEST(MacText, PrefixesAsVendorListsWriteThem) {
    struct Case {
        const char* text;
        size_t bytes;  // 0: refused
        core::net::Mac mac;
    };
    const Case cases[] = {
        {"00:1A:2B", 3, {0x00, 0x1A, 0x2B, 0, 0, 0}},
        {"00-1a-2b-30", 4, {0x00, 0x1A, 0x2B, 0x30, 0, 0}},
        {"001A.2B3C.4D5E", 6, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"fc", 1, {0xFC, 0, 0, 0, 0, 0}},
        {"0:01a:2b", 3, {0x00, 0x1A, 0x2B, 0, 0, 0}},  // separators count for nothing
        {"00:1A:2", 0, {}},                            // half a byte
        {"00:1A:2B:3C:4D:5E:6F", 0, {}},               // more than an address
        {"00:1G", 0, {}},
        {"", 0, {}},
        {"::", 0, {}},
        {"00 1A", 0, {}},
    };
    for (const auto& c : cases) {
        const auto prefix = core::net::parse_mac_prefix(c.text);
        ASSERT_EQ(prefix ? prefix->bytes : 0, c.bytes) << c.text;
        EXPECT_EQ(prefix ? prefix->mac : core::net::Mac{}, c.mac) << c.text;
    }
}

}  // namespace
