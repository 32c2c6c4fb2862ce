#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/hosts.h"
#include "core/scanner.h"

namespace ui {

// What this session has learnt of the network, shared by the tabs that join
// it: the hosts of the latest sweep and the latest switch MAC table read.
// Owned by the main window; a tab without one works on its own.
class NetworkFacts final : public QObject {
    Q_OBJECT

  public:
    explicit NetworkFacts(QObject* parent = nullptr) : QObject(parent) {}

    const std::vector<core::scanner::HostInfo>& sweep_hosts() const { return sweep_hosts_; }
    const std::vector<core::hosts::MacTableEntry>& mac_table() const { return mac_table_; }
    // "10 · Gi1/0/7" (or "… · varias MAC (N)") by "AA:BB:CC:DD:EE:FF".
    QString switch_port(const std::string& mac) const;

    // A new sweep starts: its hosts replace the previous sweep's.
    void begin_sweep();
    void add_sweep_host(const core::scanner::HostInfo& host);
    void set_mac_table(std::vector<core::hosts::MacTableEntry> table);

  signals:
    void sweep_hosts_changed();
    void mac_table_changed();

  private:
    std::vector<core::scanner::HostInfo> sweep_hosts_;
    std::vector<core::hosts::MacTableEntry> mac_table_;
    std::unordered_map<std::string, std::string> ports_by_mac_;
};

}  // namespace ui
