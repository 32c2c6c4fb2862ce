#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Network byte order over bounded buffers. Every packet we parse or build goes
// through these two, so a frame cut by the capture or a buffer one byte too
// small is a refusal at the call, never a read or write past the end.
namespace core::net {

// Reads big-endian fields in order. A read that does not fit returns nothing
// and consumes nothing; the caller decides what a missing field means.
class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    std::optional<uint8_t> u8() {
        if (remaining() < 1) return std::nullopt;
        return data_[pos_++];
    }
    std::optional<uint16_t> u16() {
        if (remaining() < 2) return std::nullopt;
        const uint16_t v = uint16_t((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::optional<uint32_t> u32() {
        if (remaining() < 4) return std::nullopt;
        const uint32_t v = (uint32_t(data_[pos_]) << 24) | (uint32_t(data_[pos_ + 1]) << 16) |
                           (uint32_t(data_[pos_ + 2]) << 8) | data_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    // The next `n` bytes as a view into the same buffer.
    std::optional<std::span<const uint8_t>> bytes(size_t n) {
        if (remaining() < n) return std::nullopt;
        const auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    bool skip(size_t n) {
        if (remaining() < n) return false;
        pos_ += n;
        return true;
    }
    // Moves to `offset` from the start; false (and no move) beyond the end.
    bool seek(size_t offset) {
        if (offset > data_.size()) return false;
        pos_ = offset;
        return true;
    }

    size_t offset() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    std::span<const uint8_t> rest() const { return data_.subspan(pos_); }

  private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// Writes big-endian fields in order into the caller's buffer. A write that
// does not fit is refused, and so is every write after it: a frame with a
// hole in it is worse than none, so a builder writes everything and then
// asks ok() once.
class ByteWriter {
  public:
    explicit ByteWriter(std::span<uint8_t> out) : out_(out) {}

    bool u8(uint8_t v) {
        if (!room(1)) return false;
        out_[pos_++] = v;
        return true;
    }
    bool u16(uint16_t v) {
        if (!room(2)) return false;
        out_[pos_++] = uint8_t(v >> 8);
        out_[pos_++] = uint8_t(v);
        return true;
    }
    bool u32(uint32_t v) {
        if (!room(4)) return false;
        for (int shift = 24; shift >= 0; shift -= 8) out_[pos_++] = uint8_t(v >> shift);
        return true;
    }
    bool bytes(std::span<const uint8_t> v) {
        if (!room(v.size())) return false;
        for (uint8_t b : v) out_[pos_++] = b;
        return true;
    }
    bool fill(size_t n, uint8_t value = 0) {
        if (!room(n)) return false;
        for (size_t i = 0; i < n; ++i) out_[pos_++] = value;
        return true;
    }
    // Rewrites a 16-bit field already written (a checksum once the bytes it
    // covers are in place).
    bool patch16(size_t offset, uint16_t v) {
        if (!ok_ || offset > pos_ || pos_ - offset < 2) {
            ok_ = false;
            return false;
        }
        out_[offset] = uint8_t(v >> 8);
        out_[offset + 1] = uint8_t(v);
        return true;
    }

    bool ok() const { return ok_; }
    size_t offset() const { return pos_; }
    size_t remaining() const { return out_.size() - pos_; }
    std::span<const uint8_t> written() const { return out_.first(pos_); }

  private:
    bool room(size_t n) {
        if (ok_ && remaining() < n) ok_ = false;
        return ok_;
    }

    std::span<uint8_t> out_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace core::net
