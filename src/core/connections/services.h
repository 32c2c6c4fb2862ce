#pragma once

#include <optional>
#include <string>
#include <unordered_map>

// The system's service database (services_posix.cpp, services_win.cpp).
namespace core::connections {

// The first name the database gives `port` (0-65535) for any protocol; empty
// text when it gives none.
std::string database_name(int port);

// Every port the database names, the first entry of a port winning exactly as
// a lookup by port does; none when the database cannot be read whole (or the
// system has no way to read it whole) and each port must be asked on its own.
std::optional<std::unordered_map<int, std::string>> read_database();

}  // namespace core::connections
