#include "core/firewall.h"

// Placeholder until the netsh engine lands: every operation fails plainly.
namespace core::firewall {
namespace {
OpResult not_ready() {
    return {false, "Firewall no disponible."};
}
}  // namespace

ProfileStates get_firewall_state() {
    return {};
}
OpResult set_firewall_state(bool, const std::string&) {
    return not_ready();
}
std::vector<FirewallRule> get_rules(const std::string&) {
    return {};
}
OpResult block_port(int, const std::string&, const std::string&, const std::string&) {
    return not_ready();
}
OpResult allow_port(int, const std::string&, const std::string&, const std::string&) {
    return not_ready();
}
OpResult delete_rule(const std::string&) {
    return not_ready();
}
OpResult block_ip(const std::string&, const std::string&, const std::string&) {
    return not_ready();
}
OpResult unblock_ip(const std::string&, const std::string&) {
    return not_ready();
}
std::vector<BlockedIp> get_blocked_ips() {
    return {};
}

}  // namespace core::firewall
