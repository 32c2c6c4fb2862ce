// What changed since the previous sweep of a network, in the Discovery tab:
// new hosts, hosts gone (greyed, after the others) and an address answering
// from another MAC; the history survives a restart of the tab. Sweeps run
// against a stand-in ping; the hosts are handed to the tab while it sweeps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "core/scanner/history.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "ui/tab_discovery.h"
#include "ui/worker.h"

namespace {

namespace sc = core::scanner;

sc::HostInfo host(const char* ip, const char* mac, const char* name = "") {
    sc::HostInfo h;
    h.ip = ip;
    h.mac = mac;
    h.hostname = name;
    h.device_type = "Host";
    return h;
}

class DiscoveryHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
#ifdef _WIN32
        GTEST_SKIP() << "the stand-in ping and ip are shell scripts";
#else
        saved_packet_ = sc::PACKET_DRIVER_AVAILABLE;
        sc::PACKET_DRIVER_AVAILABLE = false;
        sc::ECHO_SOCKET_AVAILABLE = false;
        // The one ping of each sweep ends (unanswered) once `go` exists.
        ping_ = std::make_unique<qvtest::FakeProgram>(
            "ping", "while [ ! -e '" + go_.string() + "' ]; do sleep 0.05; done; exit 1\n");
        ip_ = std::make_unique<qvtest::FakeProgram>("ip", "exit 1\n");
#endif
    }
    void TearDown() override {
        tab_.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ui::Launcher::instance().running_count() == 0, 20000);
        sc::PACKET_DRIVER_AVAILABLE = saved_packet_;
    }
    // A tab as the program starts it, over the history folder.
    void start_program() {
        tab_ = std::make_unique<ui::DiscoveryTab>();
        tab_->set_history(std::make_shared<sc::SweepHistory>(dir_.path().string()));
    }
    // One whole sweep of 10.55.0.9 that reports `found`.
    void sweep(const std::vector<sc::HostInfo>& found) {
        std::filesystem::remove(go_);
        qvtest::child<QLineEdit>(*tab_, "network_edit")->setText("10.55.0.9");
        tab_->start_scan();
        for (const auto& h : found) tab_->_add_host_row(h);
        qvtest::write_file(go_, "");
        QTRY_VERIFY_WITH_TIMEOUT(status().contains("completado"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(ui::Launcher::instance().running_count() == 0, 20000);
        QCoreApplication::sendPostedEvents();
    }
    QString status() {
        return qvtest::child<QLabel>(*tab_, "status_label")->text();
    }
    QTableWidget* table() {
        return qvtest::child<QTableWidget>(*tab_, "table");
    }
    // "IP|Cambio" of every row, in the table's order.
    QStringList rows() {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r)
            out << table()->item(r, 0)->text() + "|" + table()->item(r, 8)->text();
        return out;
    }
    int row_of(const QString& ip) {
        for (int r = 0; r < table()->rowCount(); ++r)
            if (table()->item(r, 0)->text() == ip) return r;
        return -1;
    }

    qvtest::TempDir dir_;
    std::filesystem::path go_ = dir_ / "go";
    bool saved_packet_ = false;
#ifndef _WIN32
    std::unique_ptr<qvtest::FakeProgram> ping_, ip_;
#endif
    std::unique_ptr<ui::DiscoveryTab> tab_;
};

TEST_F(DiscoveryHistoryTest, SecondSweepMarksNewGoneAndChangedMacAcrossARestart) {
    start_program();
    EXPECT_EQ(table()->horizontalHeaderItem(8)->text(), "Cambio");
    sweep({host("10.55.0.1", "02:55:00:00:00:01", "gw"), host("10.55.0.2", "02:55:00:00:00:02"),
           host("10.55.0.3", "02:55:00:00:00:03")});
    // The first sweep of a network has nothing to compare with.
    EXPECT_EQ(rows(), (QStringList{"10.55.0.1|", "10.55.0.2|", "10.55.0.3|"}));
    EXPECT_EQ(status(), "Ping scan completado — 3 hosts encontrados.");

    start_program();  // the program was closed and started again
    sweep({host("10.55.0.1", "02:55:00:00:00:01", "gw"), host("10.55.0.2", "02:55:00:00:00:99"),
           host("10.55.0.4", "02:55:00:00:00:04")});
    EXPECT_EQ(rows(), (QStringList{"10.55.0.1|", "10.55.0.2|⚠ MAC cambió: antes 02:55:00:00:00:02",
                                   "10.55.0.4|Nuevo", "10.55.0.3|Ya no responde"}));
    EXPECT_EQ(status().toStdString(),
              "Ping scan completado — 3 hosts encontrados. Desde el barrido anterior: 1 nuevo, "
              "1 ya no responde, 1 con MAC cambiada.");
    // Loudly: the changed MAC's whole row red and bold; the gone host's grey, in italics.
    const int changed = row_of("10.55.0.2"), gone = row_of("10.55.0.3");
    for (int c = 0; c < table()->columnCount(); ++c) {
        EXPECT_EQ(table()->item(changed, c)->foreground().color().name(), "#ff5555");
        EXPECT_TRUE(table()->item(changed, c)->font().bold());
        EXPECT_EQ(table()->item(gone, c)->foreground().color().name(), "#5d6d7e");
        EXPECT_TRUE(table()->item(gone, c)->font().italic());
    }
    EXPECT_EQ(table()->item(gone, 2)->text(), "02:55:00:00:00:03");  // as last seen
    // A gone host is no live host.
    EXPECT_EQ(tab_->hosts.size(), 3u);

    // "Historial": every host seen, when first and last, and the MAC it had before.
    auto* history_btn = qvtest::child<QPushButton>(*tab_, "history_btn");
    ASSERT_TRUE(history_btn->isEnabled());
    history_btn->click();
    QDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(dialog = tab_->findChild<QDialog*>("history_dialog"), 10000);
    EXPECT_EQ(dialog->windowTitle(), "Historial de 10.55.0.9/32");
    auto* t = dialog->findChild<QTableWidget*>("history_table");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->rowCount(), 4);
    QStringList seen;
    for (int r = 0; r < t->rowCount(); ++r)
        seen << t->item(r, 0)->text() + "|" + t->item(r, 1)->text() + "|" + t->item(r, 6)->text();
    EXPECT_EQ(seen, (QStringList{"10.55.0.1|02:55:00:00:00:01|",
                                 "10.55.0.2|02:55:00:00:00:99|02:55:00:00:00:02",
                                 "10.55.0.3|02:55:00:00:00:03|", "10.55.0.4|02:55:00:00:00:04|"}));
    EXPECT_FALSE(t->item(0, 4)->text().isEmpty());  // first seen
    EXPECT_TRUE(dialog->findChild<QLabel*>("history_label")
                    ->text()
                    .startsWith("4 hosts vistos en 10.55.0.9/32; último barrido: "));
    dialog->close();
}

TEST_F(DiscoveryHistoryTest, AStoppedSweepIsNeitherKeptNorComparedForGoneHosts) {
    start_program();
    sweep({host("10.55.0.1", "02:55:00:00:00:01"), host("10.55.0.2", "02:55:00:00:00:02")});
    std::filesystem::remove(go_);
    qvtest::child<QLineEdit>(*tab_, "network_edit")->setText("10.55.0.9");
    tab_->start_scan();
    tab_->_add_host_row(host("10.55.0.5", "02:55:00:00:00:05"));
    tab_->stop_scan();
    qvtest::write_file(go_, "");
    QTRY_VERIFY_WITH_TIMEOUT(status().contains("detenido"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(ui::Launcher::instance().running_count() == 0, 20000);
    QCoreApplication::sendPostedEvents();
    // The new host is marked as it comes, but nobody is called gone.
    EXPECT_EQ(rows(), (QStringList{"10.55.0.5|Nuevo"}));
    const auto kept = sc::SweepHistory(dir_.path().string()).load("10.55.0.9");
    EXPECT_EQ(kept.last_sweep.size(), 2u);
}

}  // namespace
