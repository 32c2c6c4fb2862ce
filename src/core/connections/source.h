#pragma once

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/connections.h"
#include "core/connections/sockets.h"

// The monitor's steps over a replaceable source of sockets and process facts:
// the system's own in connections.cpp, a fixed one in tests.
namespace core::connections {

struct Source {
    virtual ~Source() = default;
    virtual sockets::Listing list() = 0;
    virtual Result<std::string> name(int pid) = 0;
    virtual Result<std::string> exe(int pid) = 0;
    virtual Result<std::string> user(int pid) = 0;
    // A source that cannot tell gives none.
    virtual Result<uint64_t> start_time(int) { return make_error(ErrorKind::unavailable, {}); }
};

std::vector<ConnectionInfo> snapshot(Source& source);
std::vector<ConnectionInfo> describe(const sockets::Listing& listing, Source& source);
std::vector<InterfaceStats> merge_stats(const std::vector<sockets::Link>& links,
                                        const std::vector<sockets::Counters>& counters);

}  // namespace core::connections
