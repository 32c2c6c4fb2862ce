// Every "Bloquear" of the window over the real nft, against real TCP traffic
// between the lab's two namespaces (firewall/lab.sh): the Firewall tab's
// controls, Discovery's host block, Conexiones' port and address blocks and
// Captura's suspect block.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "core/firewall.h"
#include "lab_net.h"
#include "support/box_watcher.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "ui/tab_capture.h"
#include "ui/tab_connections.h"
#include "ui/tab_discovery.h"
#include "ui/tab_firewall.h"

namespace {

using namespace qvlab;
namespace fw = core::firewall;

class FirewallTabsLab : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_LAB();
        qvtest::qt_app();
        run({"nft", "delete", "table", "inet", "quorvel"});
        run({"nft", "delete", "table", "ip", "admin"});
        run({"nft",
             "add table ip admin ; add chain ip admin input { type filter hook input "
             "priority 10 ; policy accept ; } ; add rule ip admin input udp dport 9 drop "
             "comment \"admin-rule\""});
        admin_ = run({"nft", "list", "table", "ip", "admin"});
        port_ = listen_on(server_, SERVER_IP);
        ASSERT_GT(port_, 0);
        ASSERT_TRUE(client_gets_in());
    }
    void TearDown() override {
        if (admin_.empty()) return;
        EXPECT_EQ(run({"nft", "list", "table", "ip", "admin"}), admin_);
        run({"nft", "delete", "table", "inet", "quorvel"});
    }
    bool client_gets_in() { return connects(client_socket(), SERVER_IP, port_); }
    // The text of the last box once `count` boxes have opened (questions
    // answered "Sí"); empty text when they never did.
    QString last_box(size_t count) {
        for (int i = 0; i < 1500 && boxes.boxes().size() < count; ++i) QTest::qWait(10);
        EXPECT_EQ(boxes.boxes().size(), count);
        const QString text = boxes.boxes().empty() ? QString() : boxes.boxes().back().text;
        boxes.clear();
        return text;
    }

    Fd server_{::socket(AF_INET, SOCK_STREAM, 0)};
    int port_ = 0;
    std::string admin_;
    qvtest::BoxWatcher boxes;
};

TEST_F(FirewallTabsLab, FirewallTabBlocksListsSuspendsAndDeletesOnlyItsOwn) {
    ui::FirewallTab tab;
    const auto idle = [&] {
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::child<QPushButton>(tab, "load_in_btn")->isEnabled() &&
                                     !qvtest::child<QPushButton>(tab, "stop_btn")->isEnabled(),
                                 15000);
    };
    const auto press = [&](const char* name) {
        qvtest::child<QPushButton>(tab, name)->click();
        idle();
    };
    idle();
    EXPECT_EQ(qvtest::child<QLabel>(tab, "state_quorvel_label")->text(), "Quorvel: ON");
    EXPECT_TRUE(qvtest::child<QLabel>(tab, "other_tables_label")->text().contains("ip admin"));

    qvtest::child<QSpinBox>(tab, "port_spin")->setValue(port_);
    press("block_port_btn");
    const QString blocked = QString("Puerto %1/TCP bloqueado (in).").arg(port_);
    EXPECT_EQ(last_box(2), blocked);
    EXPECT_FALSE(client_gets_in());

    press("load_in_btn");
    auto* table = qvtest::child<QTableWidget>(tab, "rules_in_table");
    const QStringList names = qvtest::column_texts(table, 0, "<null>");
    const QString own = QString("Quorvel_Block_TCP_%1_in").arg(port_);
    ASSERT_TRUE(names.contains(own)) << names.join(", ").toStdString();
    ASSERT_TRUE(names.contains("admin-rule")) << names.join(", ").toStdString();

    // The administrator's rule: refused without a question.
    table->selectRow(int(names.indexOf("admin-rule")));
    press("delete_rule_btn");
    EXPECT_EQ(last_box(1),
              "La regla admin-rule es de la tabla ip admin / input: Quorvel no la elimina.");

    // Suspended, traffic passes; woken, it is blocked again.
    press("fw_off_btn");
    last_box(1);
    EXPECT_EQ(qvtest::child<QLabel>(tab, "state_quorvel_label")->text(), "Quorvel: OFF");
    EXPECT_TRUE(client_gets_in());
    press("fw_on_btn");
    EXPECT_EQ(qvtest::child<QLabel>(tab, "state_quorvel_label")->text(), "Quorvel: ON");
    EXPECT_FALSE(client_gets_in());

    table->selectRow(int(names.indexOf(own)));
    press("delete_rule_btn");
    EXPECT_EQ(last_box(2), "Regla " + own + " eliminada.");
    EXPECT_TRUE(client_gets_in());

    // The address row: blocked, then unblocked.
    qvtest::child<QLineEdit>(tab, "ip_edit")->setText(CLIENT_IP);
    press("block_ip_btn");
    EXPECT_EQ(last_box(2), QString("IP %1 bloqueada (in).").arg(CLIENT_IP));
    EXPECT_FALSE(client_gets_in());
    press("unblock_ip_btn");
    EXPECT_EQ(last_box(1), QString("Regla Quorvel_Block_IP_10_33_0_2_in eliminada."));
    EXPECT_TRUE(client_gets_in());
}

TEST_F(FirewallTabsLab, DiscoveryBlocksAHost) {
    ASSERT_TRUE(fw::available());
    ui::DiscoveryTab tab;
    tab._block_ip(CLIENT_IP);
    EXPECT_EQ(last_box(2), QString("IP %1 bloqueada (in).").arg(CLIENT_IP));
    EXPECT_FALSE(client_gets_in());
}

TEST_F(FirewallTabsLab, ConexionesBlocksAPortAndAnAddress) {
    ui::ConnTab tab(ui::ConnBackend::system());
    tab._block_port(port_, "TCP");
    EXPECT_EQ(last_box(2), QString("Puerto %1/TCP bloqueado (in).").arg(port_));
    EXPECT_FALSE(client_gets_in());
    ASSERT_TRUE(
        fw::delete_rule("Quorvel_Block_TCP_" + std::to_string(port_) + "_in", "in").success);
    EXPECT_TRUE(client_gets_in());
    tab._block_rip(CLIENT_IP);
    EXPECT_EQ(last_box(2), QString("IP %1 bloqueada (in).").arg(CLIENT_IP));
    EXPECT_FALSE(client_gets_in());
}

TEST_F(FirewallTabsLab, CapturaBlocksASuspect) {
    ui::CaptureTab tab;
    tab._promisc_done({CLIENT_IP});
    qvtest::child<QListWidget>(tab, "suspected_list")->setCurrentRow(0);
    tab._block_promisc_ip();
    EXPECT_EQ(last_box(2), QString("IP %1 bloqueada (in).").arg(CLIENT_IP));
    EXPECT_FALSE(client_gets_in());
}

}  // namespace
