#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.h"

// The capture file every frame of a capture goes to, written by us on both
// capture paths: classic pcap (one link type for the whole file) or pcapng
// (one interface description per interface, each with its name and link
// type, and enhanced packet blocks naming theirs). Both are written in
// network byte order, which every reader takes from the file's own magic.
//
// A write that fails (a full disk, an I/O error) stops the file for good: it
// is cut back to the last frame that reached the disk whole, so it stays a
// file any analyzer reads, and saved_frames() says how many frames it holds.
namespace core::capture {

enum class FileFormat { pcap, pcapng };

// pcapng for a name ending in ".pcapng" (any case), classic pcap otherwise.
FileFormat format_for(const std::string& path);

// The number a capture file stores for the facility's link type (DLT_RAW is
// 12 in memory but 101 in a file).
uint16_t file_linktype(int dlt);

class DumpFile final {
  public:
    // Creates `path`, replacing a file of that name; `private_new`: a new
    // file only its owner can read, refused when the name exists already.
    static Result<std::unique_ptr<DumpFile>> create(const std::string& path, FileFormat format,
                                                    bool private_new);
    ~DumpFile();
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    // Describes one more interface and returns the number its frames carry.
    // A classic pcap file holds one link type: the first one given.
    uint32_t add_interface(const std::string& name, int dlt);
    // One frame of interface `interface` taken at `seconds`.`micros`.
    void write(uint32_t interface, int64_t seconds, int32_t micros, std::span<const uint8_t> bytes,
               uint32_t wire_length);
    // Hands everything written to the system and checks that it took it.
    // The first failure stops the file (see above) and stays its answer.
    Status flush();
    // Flushes and closes; nothing is written after.
    Status close();

    // Frames that reached the disk whole (counted at each good flush).
    uint64_t saved_frames() const { return saved_frames_; }
    const Status& failure() const { return failure_; }
    FileFormat format() const { return format_; }
    const std::string& path() const { return path_; }

  private:
    DumpFile(std::FILE* file, std::string path, FileFormat format);
    void put(std::span<const uint8_t> bytes);
    void fail(int error_number);

    std::FILE* file_ = nullptr;
    std::string path_;
    FileFormat format_;
    bool pcap_header_written_ = false;
    uint32_t interfaces_ = 0;
    uint64_t written_bytes_ = 0;  // handed to the stream
    uint64_t saved_bytes_ = 0;    // on disk as of the last good flush
    uint64_t written_frames_ = 0;
    uint64_t saved_frames_ = 0;
    Status failure_;
    std::vector<uint8_t> scratch_;
};

}  // namespace core::capture
