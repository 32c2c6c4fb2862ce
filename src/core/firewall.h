#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/types.h"

// Windows Firewall control through `netsh advfirewall`: one netsh run per
// operation, each value one whole argument, no shell.
namespace core::firewall {

// Profile key ("Domain", "Private", "Public", ...) -> "ON" / "OFF".
using ProfileStates = std::map<std::string, std::string>;

// One rule of a verbose listing: normalised key -> value.
using FirewallRule = std::map<std::string, std::string>;

struct BlockedIp {
    std::string ip;
    std::string rule;
    std::string direction;
};

ProfileStates get_firewall_state();
OpResult set_firewall_state(bool enable, const std::string& profile = "all");
std::vector<FirewallRule> get_rules(const std::string& direction = "in");
OpResult block_port(int port, const std::string& proto = "TCP", const std::string& direction = "in",
                    const std::string& rule_name = "");
OpResult allow_port(int port, const std::string& proto = "TCP", const std::string& direction = "in",
                    const std::string& rule_name = "");
OpResult delete_rule(const std::string& rule_name);
OpResult block_ip(const std::string& ip, const std::string& direction = "in",
                  const std::string& rule_name = "");
OpResult unblock_ip(const std::string& ip, const std::string& direction = "in");
std::vector<BlockedIp> get_blocked_ips();

}  // namespace core::firewall
