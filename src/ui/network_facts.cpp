#include "ui/network_facts.h"

#include "core/hosts/mac_join.h"
#include "core/net/mac.h"

namespace ui {

QString NetworkFacts::switch_port(const std::string& mac) const {
    const auto parsed = core::net::parse_mac(mac);
    if (!parsed) return {};
    const auto it = ports_by_mac_.find(core::net::mac_text(*parsed, core::net::MacCase::upper));
    return it == ports_by_mac_.end() ? QString() : QString::fromStdString(it->second);
}

void NetworkFacts::begin_sweep() {
    sweep_hosts_.clear();
    emit sweep_hosts_changed();
}

void NetworkFacts::add_sweep_host(const core::scanner::HostInfo& host) {
    sweep_hosts_.push_back(host);
    emit sweep_hosts_changed();
}

void NetworkFacts::set_mac_table(std::vector<core::hosts::MacTableEntry> table) {
    mac_table_ = std::move(table);
    ports_by_mac_ = core::hosts::switch_ports_by_mac(mac_table_);
    emit mac_table_changed();
}

}  // namespace ui
