// Where each host is plugged in: a switch's MAC table read in the Hosts tab
// and a sweep's hosts in the Discovery tab, joined through the session's
// shared facts. Offscreen; nothing is sent (stand-in ping and ip).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "core/hosts.h"
#include "support/name_files.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "ui/network_facts.h"
#include "ui/tab_discovery.h"
#include "ui/tab_hosts.h"
#include "ui/worker.h"

namespace {

namespace sc = core::scanner;
namespace hosts = core::hosts;

sc::HostInfo host(const char* ip, const char* mac, const char* name, const char* vendor) {
    sc::HostInfo h;
    h.ip = ip;
    h.mac = mac;
    h.hostname = name;
    h.vendor = vendor;
    h.device_type = "Host";
    return h;
}

// The switch: two hosts on access ports, an uplink holding three MACs.
const std::vector<hosts::MacTableEntry> kTable = {
    {"10", "02:55:00:00:00:11", "DYNAMIC", "Gi1/0/7"},
    {"10", "02:55:00:00:00:12", "DYNAMIC", "Gi1/0/8"},
    {"10", "02:55:00:00:00:21", "DYNAMIC", "Gi1/0/24"},
    {"10", "02:55:00:00:00:22", "DYNAMIC", "Gi1/0/24"},
    {"20", "02:55:00:00:00:23", "DYNAMIC", "Gi1/0/24"},
};

class NetworkFactsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
#ifdef _WIN32
        GTEST_SKIP() << "the stand-in ip is a shell script";
#else
        ip_ = std::make_unique<qvtest::FakeProgram>("ip", "exit 1\n");
#endif
        discovery_ = std::make_unique<ui::DiscoveryTab>();
        hosts_ = std::make_unique<ui::HostsTab>();
        discovery_->set_facts(&facts_);
        hosts_->set_facts(&facts_);
        settle();
    }
    void TearDown() override {
        hosts_.reset();
        discovery_.reset();
        settle();
    }
    static void settle() {
        QTRY_VERIFY_WITH_TIMEOUT(ui::Launcher::instance().running_count() == 0, 20000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    void read_switch(const std::vector<hosts::MacTableEntry>& table) {
        ASSERT_TRUE(QMetaObject::invokeMethod(hosts_.get(), "_cisco_done", Qt::DirectConnection,
                                              Q_ARG(ui::MacTableResult, table),
                                              Q_ARG(QString, QString())));
        settle();
    }
    QTableWidget* mac_table() {
        return qvtest::child<QTableWidget>(*hosts_, "mac_table");
    }
    QTableWidget* host_table() {
        return qvtest::child<QTableWidget>(*discovery_, "table");
    }
    // The visible rows of the switch table: "MAC|Puerto|IP|Hostname|Vendor".
    QStringList visible_rows() {
        QStringList out;
        auto* t = mac_table();
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->isRowHidden(r)) continue;
            QStringList cells;
            for (int c : {1, 3, 4, 5, 6}) cells << t->item(r, c)->text();
            out << cells.join('|');
        }
        out.sort();
        return out;
    }
    QString switch_port_of(const QString& ip) {
        auto* t = host_table();
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->text() == ip) return t->item(r, 7)->text();
        return "(sin fila)";
    }

#ifndef _WIN32
    std::unique_ptr<qvtest::FakeProgram> ip_;
#endif
    qvtest::TempNameFiles files_;
    ui::NetworkFacts facts_;
    std::unique_ptr<ui::DiscoveryTab> discovery_;
    std::unique_ptr<ui::HostsTab> hosts_;
};

TEST_F(NetworkFactsTest, SwitchRowsGainAddressesAndHostsGainTheirPort) {
    EXPECT_EQ(host_table()->horizontalHeaderItem(7)->text(), "Puerto switch");
    QStringList titles;
    for (int c = 0; c < mac_table()->columnCount(); ++c)
        titles << mac_table()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(titles, (QStringList{"VLAN", "MAC", "Tipo", "Puerto", "IP", "Hostname", "Vendor"}));

    // A sweep before any switch was read: no port is known yet.
    discovery_->_add_host_row(host("10.55.0.11", "02:55:00:00:00:11", "pc11", "Acme"));
    EXPECT_EQ(switch_port_of("10.55.0.11"), "");

    // The switch is read: the swept host gets its address, name and vendor,
    // and its row in Discovery its port.
    read_switch(kTable);
    EXPECT_EQ(visible_rows(),
              (QStringList{"02:55:00:00:00:11|Gi1/0/7|10.55.0.11|pc11|Acme",
                           "02:55:00:00:00:12|Gi1/0/8|||", "02:55:00:00:00:21|Gi1/0/24|||",
                           "02:55:00:00:00:22|Gi1/0/24|||", "02:55:00:00:00:23|Gi1/0/24|||"}));
    EXPECT_EQ(switch_port_of("10.55.0.11"), "10 · Gi1/0/7");

    // Hosts swept after the read join at once: one alone on its port, one
    // behind the uplink, marked as not alone there.
    discovery_->_add_host_row(host("10.55.0.12", "02:55:00:00:00:12", "pc12", ""));
    discovery_->_add_host_row(host("10.55.0.1", "02:55:00:00:00:22", "router", "Cisco"));
    settle();
    EXPECT_EQ(switch_port_of("10.55.0.12"), "10 · Gi1/0/8");
    EXPECT_EQ(switch_port_of("10.55.0.1"), "10 · Gi1/0/24 · varias MAC (3)");
    // The switch table joins a sweep's hosts within half a second.
    QTRY_VERIFY_WITH_TIMEOUT(visible_rows().contains("02:55:00:00:00:12|Gi1/0/8|10.55.0.12|pc12|"),
                             5000);
    EXPECT_TRUE(visible_rows().contains("02:55:00:00:00:22|Gi1/0/24|10.55.0.1|router|Cisco"));
}

TEST_F(NetworkFactsTest, SearchFiltersAsTheUserTypes) {
    discovery_->_add_host_row(host("10.55.0.11", "02:55:00:00:00:11", "pc11", "Acme"));
    discovery_->_add_host_row(host("10.55.0.1", "02:55:00:00:00:22", "Router", "Cisco"));
    read_switch(kTable);
    auto* search = qvtest::child<QLineEdit>(*hosts_, "mac_search");
    EXPECT_EQ(search->placeholderText(), "Buscar IP, MAC o nombre");
    struct Case {
        const char* typed;
        QStringList macs;  // the rows left visible
    };
    const Case cases[] = {
        {"10.55.0.11", {"02:55:00:00:00:11"}},
        {"router", {"02:55:00:00:00:22"}},             // any letter case
        {"0255.0000.0012", {"02:55:00:00:00:12"}},     // the switch's own form
        {"02-55-00-00-00-23", {"02:55:00:00:00:23"}},  // Windows' form
        {"Gi1/0/24", {"02:55:00:00:00:21", "02:55:00:00:00:22", "02:55:00:00:00:23"}},
        {"nadie", {}},
        {"",
         {"02:55:00:00:00:11", "02:55:00:00:00:12", "02:55:00:00:00:21", "02:55:00:00:00:22",
          "02:55:00:00:00:23"}},
    };
    for (const Case& c : cases) {
        search->clear();
        QTest::keyClicks(search, c.typed);
        QStringList macs;
        for (const QString& row : visible_rows()) macs << row.section('|', 0, 0);
        EXPECT_EQ(macs, c.macs) << c.typed;
    }
    // A new read keeps the search applied.
    search->clear();
    QTest::keyClicks(search, "pc11");
    read_switch(kTable);
    EXPECT_EQ(visible_rows().size(), 1);
}

TEST_F(NetworkFactsTest, ANewSweepForgetsThePreviousHosts) {
    discovery_->_add_host_row(host("10.55.0.11", "02:55:00:00:00:11", "pc11", "Acme"));
    read_switch(kTable);
    ASSERT_TRUE(visible_rows().contains("02:55:00:00:00:11|Gi1/0/7|10.55.0.11|pc11|Acme"));
    facts_.begin_sweep();
    QTRY_VERIFY_WITH_TIMEOUT(visible_rows().contains("02:55:00:00:00:11|Gi1/0/7|||"), 5000);
}

}  // namespace
