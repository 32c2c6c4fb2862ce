#pragma once

#include <atomic>
#include <string>

#include "core/firewall.h"

// The operations of firewall.h over `nft` (firewall.cpp hands them over when
// the system has no netsh). Same inputs, same messages where netsh has them.
namespace core::firewall::nft {

ProfileStates get_state(const std::atomic<bool>* cancel);
OpResult set_state(bool enable);
ReadResult<std::string> other_tables(const std::atomic<bool>* cancel);
ReadResult<FirewallRule> read_rules(const std::string& direction, const std::atomic<bool>* cancel);
// `verb` "Block" or "Allow".
OpResult add_port_rule(const char* verb, int port, const std::string& proto,
                       const std::string& direction, const std::string& rule_name);
OpResult block_ip(const std::string& ip, const std::string& direction,
                  const std::string& rule_name);
OpResult delete_rule(const std::string& rule_name, const std::string& direction,
                     const FirewallRule& rule);
ReadResult<BlockedIp> read_blocked_ips(const std::atomic<bool>* cancel);

}  // namespace core::firewall::nft
