// The bounded byte reader and writer every parser and packet builder uses,
// and the one MAC address text.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/net/bytes.h"
#include "core/net/mac.h"

using core::net::ByteReader;
using core::net::ByteWriter;
using Bytes = std::vector<uint8_t>;

namespace {

// What one read gave: the value, or nothing when it did not fit.
enum class Read { u8, u16, u32, bytes3, skip3 };

std::optional<uint64_t> read(ByteReader& in, Read what) {
    switch (what) {
        case Read::u8:
            if (auto v = in.u8()) return *v;
            return std::nullopt;
        case Read::u16:
            if (auto v = in.u16()) return *v;
            return std::nullopt;
        case Read::u32:
            if (auto v = in.u32()) return *v;
            return std::nullopt;
        case Read::bytes3:
            if (auto v = in.bytes(3)) return (uint64_t((*v)[0]) << 16) | ((*v)[1] << 8) | (*v)[2];
            return std::nullopt;
        case Read::skip3:
            if (in.skip(3)) return 0;
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

TEST(ByteReader, ReadsBigEndianAndRefusesWhatIsNotThere) {
    struct Case {
        const char* name;
        Bytes data;
        Read what;
        std::optional<uint64_t> value;
    };
    const Case cases[] = {
        {"u8 exact fit", {0xAB}, Read::u8, 0xAB},
        {"u8 empty", {}, Read::u8, std::nullopt},
        {"u16 exact fit", {0x12, 0x34}, Read::u16, 0x1234},
        {"u16 one short", {0x12}, Read::u16, std::nullopt},
        {"u16 empty", {}, Read::u16, std::nullopt},
        {"u32 exact fit", {0xDE, 0xAD, 0xBE, 0xEF}, Read::u32, 0xDEADBEEF},
        {"u32 one short", {0xDE, 0xAD, 0xBE}, Read::u32, std::nullopt},
        {"u32 empty", {}, Read::u32, std::nullopt},
        {"bytes exact fit", {1, 2, 3}, Read::bytes3, 0x010203},
        {"bytes one short", {1, 2}, Read::bytes3, std::nullopt},
        {"bytes empty", {}, Read::bytes3, std::nullopt},
        {"skip exact fit", {1, 2, 3}, Read::skip3, 0},
        {"skip one short", {1, 2}, Read::skip3, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader in(c.data);
        EXPECT_EQ(read(in, c.what), c.value);
        // A read that fits consumes the whole field; one that does not consumes nothing.
        EXPECT_EQ(in.offset(), c.value ? c.data.size() : 0u);
        EXPECT_EQ(in.remaining() + in.offset(), c.data.size());
    }
}

TEST(ByteReader, FieldsInOrderThenSeekAndRest) {
    const Bytes data = {0x45, 0x00, 0x00, 0x1c, 0x0a, 0x4d, 0x00, 0x01, 0xff};
    ByteReader in(data);
    EXPECT_EQ(in.u8(), 0x45);
    EXPECT_TRUE(in.skip(1));
    EXPECT_EQ(in.u16(), 28);
    EXPECT_EQ(in.u32(), 0x0a4d0001u);
    EXPECT_EQ(in.offset(), 8u);
    EXPECT_EQ(in.u16(), std::nullopt);  // one byte left
    EXPECT_EQ(in.rest().size(), 1u);
    EXPECT_EQ(in.u8(), 0xff);
    EXPECT_EQ(in.u8(), std::nullopt);
    EXPECT_TRUE(in.rest().empty());

    EXPECT_TRUE(in.seek(2));
    EXPECT_EQ(in.u16(), 28);
    EXPECT_TRUE(in.seek(data.size()));  // the end itself is a place
    EXPECT_FALSE(in.seek(data.size() + 1));
    EXPECT_EQ(in.offset(), data.size());

    // A sub-span is a view into the same bytes.
    ASSERT_TRUE(in.seek(4));
    const auto view = in.bytes(4);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->data(), data.data() + 4);
}

TEST(ByteWriter, WritesBigEndianAndRefusesWhenOutOfRoom) {
    struct Case {
        const char* name;
        size_t room;
        bool (*write)(ByteWriter&);
        Bytes want;  // the buffer afterwards; empty = refused
    };
    const Case cases[] = {
        {"u8 exact fit", 1, [](ByteWriter& w) { return w.u8(0xAB); }, {0xAB}},
        {"u8 no room", 0, [](ByteWriter& w) { return w.u8(0xAB); }, {}},
        {"u16 exact fit", 2, [](ByteWriter& w) { return w.u16(0x1234); }, {0x12, 0x34}},
        {"u16 one short", 1, [](ByteWriter& w) { return w.u16(0x1234); }, {}},
        {"u32 exact fit",
         4,
         [](ByteWriter& w) { return w.u32(0xDEADBEEF); },
         {0xDE, 0xAD, 0xBE, 0xEF}},
        {"u32 one short", 3, [](ByteWriter& w) { return w.u32(0xDEADBEEF); }, {}},
        {"bytes exact fit",
         3,
         [](ByteWriter& w) {
             const uint8_t b[] = {7, 8, 9};
             return w.bytes(b);
         },
         {7, 8, 9}},
        {"bytes one short",
         2,
         [](ByteWriter& w) {
             const uint8_t b[] = {7, 8, 9};
             return w.bytes(b);
         },
         {}},
        {"fill exact fit", 2, [](ByteWriter& w) { return w.fill(2, 0xEE); }, {0xEE, 0xEE}},
        {"fill one short", 1, [](ByteWriter& w) { return w.fill(2, 0xEE); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A guard byte after the room shows nothing is written past it.
        Bytes buffer(c.room + 1, 0x5A);
        ByteWriter w{std::span(buffer).first(c.room)};
        const bool written = c.write(w);
        EXPECT_EQ(written, !c.want.empty());
        EXPECT_EQ(w.ok(), written);
        EXPECT_EQ(buffer.back(), 0x5A);
        if (written) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.end() - 1), c.want);
            EXPECT_EQ(w.remaining(), 0u);
        } else {
            EXPECT_EQ(w.offset(), 0u);
            EXPECT_EQ(Bytes(buffer.begin(), buffer.end() - 1), Bytes(c.room, 0x5A));
        }
    }
}

TEST(ByteWriter, OneRefusalRefusesTheRestAndPatchesStayInsideWhatWasWritten) {
    std::array<uint8_t, 6> buffer{};
    ByteWriter w(buffer);
    EXPECT_TRUE(w.u16(0x0102));
    EXPECT_TRUE(w.u16(0));  // a checksum to fill in
    EXPECT_TRUE(w.patch16(2, 0xBEEF));
    EXPECT_FALSE(w.patch16(3, 0));  // would reach past what was written
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.u8(1));  // there was room, but the frame already has a hole
    EXPECT_EQ(w.written().size(), 4u);
    EXPECT_EQ(buffer, (std::array<uint8_t, 6>{0x01, 0x02, 0xBE, 0xEF, 0, 0}));

    ByteWriter small{std::span(buffer).first(3)};
    EXPECT_FALSE(small.u32(0));
    EXPECT_FALSE(small.u8(0));  // fits, yet refused after the first refusal
    EXPECT_FALSE(small.ok());
    EXPECT_EQ(small.offset(), 0u);
}

TEST(MacText, UpperForHostsLowerForFrames) {
    const core::net::Mac mac = {0x00, 0x1a, 0x2B, 0xc3, 0x0D, 0xff};
    EXPECT_EQ(core::net::mac_text(mac, core::net::MacCase::upper), "00:1A:2B:C3:0D:FF");
    EXPECT_EQ(core::net::mac_text(mac, core::net::MacCase::lower), "00:1a:2b:c3:0d:ff");

    const Bytes seven = {1, 2, 3, 4, 5, 6, 7};
    ByteReader in(seven);
    EXPECT_EQ(core::net::read_mac(in), (core::net::Mac{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(core::net::read_mac(in), std::nullopt);  // one byte left
    EXPECT_EQ(in.remaining(), 1u);
}
