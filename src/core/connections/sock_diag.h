#pragma once

#include <cstdint>
#include <vector>

#include "core/connections/sockets.h"

// The kernel's socket diagnostics over netlink (Linux only): the same rows as
// the /proc/net tables, without the kernel printing and us parsing text.
namespace core::sockets {

// A netlink socket for the listing, or -errno.
int diag_open();

// Appends every socket of one family (AF_INET, AF_INET6) and protocol
// (IPPROTO_TCP, IPPROTO_UDP) to `out`, its inode beside it in `inodes`.
// AF_UNSPEC with IPPROTO_TCP: every TCP socket, the IPv4 ones first.
// 0, or the errno of the failure; on failure nothing is appended.
int diag_table(int fd, int family, int protocol, std::vector<Socket>& out,
               std::vector<uint64_t>& inodes);

}  // namespace core::sockets
