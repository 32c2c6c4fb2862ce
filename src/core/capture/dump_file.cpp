#include "core/capture/dump_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/base/platform.h"
#include "core/capture/capture_sys.h"
#include "core/net/bytes.h"

namespace core::capture {
namespace {

constexpr uint32_t kSnapLength = 262144;
constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond stamps
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2;
constexpr const char* kApplication = "Quorvel";

size_t padded(size_t n) {
    return (n + 3) & ~size_t(3);
}

// One text option: code, length, the text padded to 32 bits.
size_t option_size(const std::string& text) {
    return text.empty() ? 0 : 4 + padded(text.size());
}

void put_option(net::ByteWriter& out, uint16_t code, const std::string& text) {
    if (text.empty()) return;
    out.u16(code);
    out.u16(uint16_t(text.size()));
    out.bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    out.fill(padded(text.size()) - text.size());
}

std::string reason_of(int error_number) {
    if (error_number == ENOSPC) return "disco lleno";
    if (error_number == 0) return "error de escritura";
    return std::generic_category().message(error_number);
}

}  // namespace

FileFormat format_for(const std::string& path) {
    std::string tail = path.size() >= 7 ? path.substr(path.size() - 7) : path;
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return tail == ".pcapng" ? FileFormat::pcapng : FileFormat::pcap;
}

uint16_t file_linktype(int dlt) {
    switch (dlt) {
        case 12:  // DLT_RAW, and on OpenBSD
        case 14:
            return 101;
        case 11:  // DLT_ATM_RFC1483
            return 100;
        default:
            return uint16_t(dlt);
    }
}

Result<std::unique_ptr<DumpFile>> DumpFile::create(const std::string& path, FileFormat format,
                                                   bool private_new) {
    auto file = sys::create_file(path, private_new);
    if (!file) return file.error();
    std::unique_ptr<DumpFile> out(new DumpFile(*file, path, format));
    // Writes go out in the stream's own large pieces; flush() decides when
    // they must be on disk.
    std::setvbuf(out->file_, nullptr, _IOFBF, 1 << 16);
    if (format == FileFormat::pcapng) {
        const size_t length = 28 + option_size(kApplication) + 4;
        std::vector<uint8_t> block(length);
        net::ByteWriter w(block);
        w.u32(kSectionHeader);
        w.u32(uint32_t(length));
        w.u32(kByteOrderMagic);
        w.u16(1);  // version 1.0
        w.u16(0);
        w.u32(0xFFFFFFFF);  // section length not given
        w.u32(0xFFFFFFFF);
        put_option(w, kShbUserAppl, kApplication);
        w.u16(kOptEnd);
        w.u16(0);
        w.u32(uint32_t(length));
        out->put(w.written());
    }
    return out;
}

DumpFile::DumpFile(std::FILE* file, std::string path, FileFormat format)
    : file_(file), path_(std::move(path)), format_(format) {}

DumpFile::~DumpFile() {
    (void)close();
}

void DumpFile::put(std::span<const uint8_t> bytes) {
    if (failure_ || !file_) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::ferror(file_)) {
        fail(errno);
        return;
    }
    written_bytes_ += bytes.size();
}

uint32_t DumpFile::add_interface(const std::string& name, int dlt) {
    if (format_ == FileFormat::pcap) {
        if (!pcap_header_written_) {
            pcap_header_written_ = true;
            uint8_t header[24];
            net::ByteWriter w(header);
            w.u32(kPcapMagic);
            w.u16(2);  // version 2.4
            w.u16(4);
            w.u32(0);  // stamps in UTC
            w.u32(0);
            w.u32(kSnapLength);
            w.u32(file_linktype(dlt));
            put(w.written());
        }
        return 0;
    }
    const size_t length = 16 + option_size(name) + 4 + 4;
    scratch_.assign(length, 0);
    net::ByteWriter w(scratch_);
    w.u32(kInterfaceDescription);
    w.u32(uint32_t(length));
    w.u16(file_linktype(dlt));
    w.u16(0);
    w.u32(kSnapLength);
    put_option(w, kIfName, name);
    w.u16(kOptEnd);
    w.u16(0);
    w.u32(uint32_t(length));
    put(w.written());
    return interfaces_++;
}

void DumpFile::write(uint32_t interface, int64_t seconds, int32_t micros,
                     std::span<const uint8_t> bytes, uint32_t wire_length) {
    if (failure_ || !file_) return;
    const uint32_t caplen = uint32_t(std::min<size_t>(bytes.size(), kSnapLength));
    const size_t head = format_ == FileFormat::pcap ? 16 : 28;
    const size_t tail = format_ == FileFormat::pcap ? 0 : padded(caplen) - caplen + 4;
    scratch_.resize(head + caplen + tail);
    net::ByteWriter w(scratch_);
    if (format_ == FileFormat::pcap) {
        w.u32(uint32_t(seconds));
        w.u32(uint32_t(micros));
        w.u32(caplen);
        w.u32(std::max(wire_length, caplen));
        w.bytes(bytes.first(caplen));
    } else {
        const uint64_t stamp = uint64_t(seconds) * 1000000u + uint64_t(micros);
        const auto length = uint32_t(scratch_.size());
        w.u32(kEnhancedPacket);
        w.u32(length);
        w.u32(interface);
        w.u32(uint32_t(stamp >> 32));
        w.u32(uint32_t(stamp));
        w.u32(caplen);
        w.u32(std::max(wire_length, caplen));
        w.bytes(bytes.first(caplen));
        w.fill(padded(caplen) - caplen);
        w.u32(length);
    }
    put(w.written());
    if (!failure_) ++written_frames_;
}

Status DumpFile::flush() {
    if (failure_ || !file_) return failure_;
    errno = 0;
    // The flush's answer alone misses an error the stream met earlier, when
    // its buffer filled and went out between two flushes.
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        fail(errno);
        return failure_;
    }
    saved_bytes_ = written_bytes_;
    saved_frames_ = written_frames_;
    return std::nullopt;
}

void DumpFile::fail(int error_number) {
    if (failure_) return;
    failure_ = Error{error_number == ENOSPC ? ErrorKind::unavailable : ErrorKind::failed,
                     reason_of(error_number)};
    // Whatever went out after the last good flush may end mid-frame: cut it
    // off, so the file stays readable and holds exactly the frames counted.
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    std::filesystem::resize_file(path_from_utf8(path_), saved_bytes_, ec);
}

Status DumpFile::close() {
    if (!file_) return failure_;
    if (auto failed = flush()) return failed;
    if (std::fclose(file_) != 0) {
        file_ = nullptr;
        failure_ = Error{ErrorKind::failed, reason_of(errno)};
        return failure_;
    }
    file_ = nullptr;
    return std::nullopt;
}

}  // namespace core::capture
