#pragma once

#include <optional>
#include <string>
#include <vector>

namespace core {

// Result of every operation that changes something: a success flag and the
// text the user sees (our own Spanish text, or what the tool or system said).
struct OpResult {
    bool success = false;
    std::string message;
};

// Result of a reader that can be refused: entries, or nullopt when the read
// failed, plus the failure text (empty on success).
template <typename Entry>
struct ReadResult {
    std::optional<std::vector<Entry>> entries;
    std::string message;
};

// One usable local IPv4 address.
struct InterfaceInfo {
    std::string name;
    std::string ip;
    std::string netmask;

    bool operator==(const InterfaceInfo&) const = default;
};

}  // namespace core
