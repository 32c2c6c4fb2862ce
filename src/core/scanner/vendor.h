#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// MAC vendor lookup over an OUI database in the format of Wireshark's `manuf`
// file: "PREFIX<TAB>short name<TAB>long name", the prefix either three bytes
// or a longer block with "/bits".
namespace core::vendor {

class Database final {
  public:
    // Loads a manuf file; false (and an empty database) when it cannot be read.
    bool load(const std::string& path);
    // Short vendor name of the longest matching prefix, or empty text.
    std::string lookup(std::string_view mac) const;
    size_t size() const;

  private:
    // By prefix length in bits, longest first: the 48-bit value masked to that length.
    std::map<int, std::map<uint64_t, std::string>, std::greater<int>> blocks_;
};

// Where the packaged database is looked for, in order.
std::string default_path();

// The database at default_path(), loaded once on first use. Lookups are safe
// from any number of threads: the table never changes after loading.
bool available();
std::string lookup(std::string_view mac);

// Parses "00:1a:2b:3c:4d:5e", "00-1A-2B-..." or "001a.2b3c.4d5e" into 48 bits.
bool parse_mac(std::string_view text, uint64_t& value);

}  // namespace core::vendor
