#include "core/scanner/vendor.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/net/mac.h"

namespace core::vendor {
namespace {

// The address bytes as the top of a 48-bit value.
uint64_t value_of(const net::Mac& mac) {
    uint64_t value = 0;
    for (const uint8_t b : mac) value = value << 8 | b;
    return value;
}

uint64_t mask_of(int bits) {
    return bits >= 48 ? 0xFFFFFFFFFFFFULL : (0xFFFFFFFFFFFFULL << (48 - bits)) & 0xFFFFFFFFFFFFULL;
}

}  // namespace

bool Database::load(const std::string& path) {
    blocks_.clear();
    names_.clear();
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in) return false;
    struct Row {
        uint64_t prefix;
        uint32_t name;
        uint8_t bits;
    };
    std::vector<Row> rows;
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const std::string_view line : text::lines(data)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string_view prefix = line.substr(0, tab);
        size_t name_end = line.find('\t', tab + 1);
        if (name_end == std::string_view::npos) name_end = line.size();
        std::string_view name = line.substr(tab + 1, name_end - tab - 1);
        // The long name where the line has one: "Raspberry Pi Trading Ltd",
        // not "Raspberr".
        if (name_end < line.size()) {
            std::string_view long_name = line.substr(name_end + 1);
            if (const size_t more = long_name.find('\t'); more != std::string_view::npos)
                long_name = long_name.substr(0, more);
            while (!long_name.empty() && (long_name.back() == ' ' || long_name.back() == '\r'))
                long_name.remove_suffix(1);
            if (!long_name.empty()) name = long_name;
        }
        while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.remove_suffix(1);
        if (name.empty()) continue;
        int bits = -1;
        if (const size_t slash = prefix.find('/'); slash != std::string_view::npos) {
            bits = std::atoi(std::string(prefix.substr(slash + 1)).c_str());
            prefix = prefix.substr(0, slash);
        }
        const auto start = net::parse_mac_prefix(prefix);
        if (!start) continue;
        if (bits < 0) bits = static_cast<int>(start->bytes) * 8;
        if (bits <= 0 || bits > 48) continue;
        rows.push_back({value_of(start->mac) & mask_of(bits), static_cast<uint32_t>(names_.size()),
                        static_cast<uint8_t>(bits)});
        names_.append(name);
        names_.push_back('\0');
    }
    names_.shrink_to_fit();
    // Longest prefix first; within a length the file's first entry of a
    // prefix wins, as it always has.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.bits != b.bits ? a.bits > b.bits : a.prefix < b.prefix;
    });
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (i > 0 && rows[i - 1].bits == r.bits && rows[i - 1].prefix == r.prefix) continue;
        if (blocks_.empty() || blocks_.back().bits != r.bits)
            blocks_.push_back(Block{r.bits, {}, {}});
        blocks_.back().prefixes.push_back(r.prefix);
        blocks_.back().names.push_back(r.name);
    }
    for (Block& b : blocks_) {
        b.prefixes.shrink_to_fit();
        b.names.shrink_to_fit();
    }
    return !blocks_.empty();
}

std::string Database::lookup(std::string_view mac) const {
    // The whole address, in any of the forms a prefix may take.
    const auto address = net::parse_mac_prefix(mac);
    if (!address || address->bytes != 6) return {};
    const uint64_t value = value_of(address->mac);
    for (const Block& b : blocks_) {
        const uint64_t key = value & mask_of(b.bits);
        const auto it = std::lower_bound(b.prefixes.begin(), b.prefixes.end(), key);
        if (it != b.prefixes.end() && *it == key)
            return std::string(names_.c_str() + b.names[size_t(it - b.prefixes.begin())]);
    }
    return {};
}

size_t Database::size() const {
    size_t n = 0;
    for (const Block& b : blocks_) n += b.prefixes.size();
    return n;
}

std::string default_path() {
    std::vector<std::filesystem::path> candidates;
    const std::filesystem::path here = path_from_utf8(executable_dir());
    if (!here.empty()) candidates.push_back(here / "manuf");
    if constexpr (!kOnWindows) candidates.emplace_back("/usr/share/wireshark/manuf");
    for (const auto& p : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return path_to_utf8(p);
    }
    return {};
}

namespace {
const std::string& shared_path() {
    static const std::string path = default_path();
    return path;
}

const Database* shared_db() {
    static const Database* db = [] {
        static Database d;
        const std::string& path = shared_path();
        return !path.empty() && d.load(path) ? &d : nullptr;
    }();
    return db;
}
}  // namespace

bool available() {
    return !shared_path().empty();
}

std::string lookup(std::string_view mac) {
    const Database* db = shared_db();
    return db ? db->lookup(mac) : std::string();
}

}  // namespace core::vendor
