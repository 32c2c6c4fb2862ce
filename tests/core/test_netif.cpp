#include <gtest/gtest.h>

#include "core/net/netif.h"

namespace {

// Only the loopback is looked at: it exists everywhere and is nobody's network.
TEST(Netif, LoopbackIsListedUpWithItsMask) {
    const auto all = core::netif::list();
    ASSERT_FALSE(all.empty());
    const core::netif::Interface* loopback = nullptr;
    const core::netif::Address* address = nullptr;
    for (const auto& iface : all) {
        EXPECT_FALSE(iface.name.empty());
        for (const auto& a : iface.addresses)
            if (a.ipv4 && a.address == "127.0.0.1") loopback = &iface, address = &a;
    }
    ASSERT_NE(loopback, nullptr);
    EXPECT_TRUE(loopback->has_link_state);
    EXPECT_TRUE(loopback->up);
    EXPECT_EQ(address->netmask, "255.0.0.0");
    EXPECT_TRUE(loopback->loopback);
    EXPECT_FALSE(loopback->mac.has_value());  // no Ethernet framing on the loopback

    const auto found = core::netif::find(loopback->name);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->device, loopback->device);
    EXPECT_FALSE(core::netif::find("quorvel-no-such-interface").has_value());
}

}  // namespace
