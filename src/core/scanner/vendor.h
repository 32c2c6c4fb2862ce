#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// MAC vendor lookup over an OUI database in the format of Wireshark's `manuf`
// file: "PREFIX<TAB>short name<TAB>long name", the prefix either three bytes
// or a longer block with "/bits".
namespace core::vendor {

class Database final {
  public:
    // Loads a manuf file; false (and an empty database) when it cannot be read.
    bool load(const std::string& path);
    // Vendor name of the longest matching prefix (the long name where the
    // file gives one, else the short one), or empty text.
    std::string lookup(std::string_view mac) const;
    size_t size() const;

  private:
    // Some fifty thousand entries: one sorted array of prefixes per prefix
    // length (longest first) and every name in one blob, instead of a node
    // and a string allocation per entry.
    struct Block {
        int bits = 0;
        std::vector<uint64_t> prefixes;  // the 48-bit value masked to `bits`, ascending
        std::vector<uint32_t> names;     // offset of each prefix's name in names_
    };
    std::vector<Block> blocks_;
    std::string names_;  // NUL-terminated names, back to back
};

// Where the packaged database is looked for, in order.
std::string default_path();

// Whether a database is at default_path(): only looked for, so that asking at
// start-up costs nothing. The database is loaded once, on the first lookup.
// Lookups are safe from any number of threads: the table never changes after
// loading.
bool available();
std::string lookup(std::string_view mac);

}  // namespace core::vendor
