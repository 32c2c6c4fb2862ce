// The Firewall tab over nft (a stand-in first on PATH): one state line for
// the program's table, the other tables named, every rule of the hook listed
// with the program's own marked, and only those deletable.
#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "support/box_watcher.h"
#include "support/fake_nft.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "ui/tab_firewall.h"

namespace {

const char* const RULESET = R"({"nftables": [
{"table": {"family": "inet", "name": "quorvel", "handle": 1}},
{"chain": {"family": "inet", "table": "quorvel", "name": "input", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}},
{"rule": {"family": "inet", "table": "quorvel", "chain": "input", "handle": 3, "comment": "Quorvel_Block_TCP_445_in", "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 445}}, {"drop": null}]}},
{"rule": {"family": "inet", "table": "quorvel", "chain": "input", "handle": 7, "comment": "Quorvel_Allow_TCP_3306_in", "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 3306}}, {"accept": null}]}},
{"table": {"family": "ip", "name": "filter", "handle": 2}},
{"chain": {"family": "ip", "table": "filter", "name": "INPUT", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}},
{"chain": {"family": "inet", "table": "firewalld", "name": "filter_INPUT", "handle": 1, "type": "filter", "hook": "input", "prio": 10, "policy": "accept"}},
{"rule": {"family": "ip", "table": "filter", "chain": "INPUT", "handle": 2, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": "10.1.2.3"}}, {"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": 3306}}, {"counter": {"packets": 0, "bytes": 0}}, {"drop": null}]}}]})";

class FirewallTabNft : public ::testing::Test {
  protected:
    void SetUp() override {
        qvtest::qt_app();
        nft.ruleset(RULESET);
        tab = std::make_unique<ui::FirewallTab>();
        wait_idle();
        nft.clear_runs();
    }
    void wait_idle() {
        QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("load_in_btn")->isEnabled() &&
                                     !child<QPushButton>("stop_btn")->isEnabled(),
                                 15000);
    }
    template <typename T>
    T* child(const char* name) {
        return qvtest::child<T>(*tab, name);
    }
    void run(const char* name) {
        child<QPushButton>(name)->click();
        wait_idle();
    }
    bool any_run_starts(const std::string& word) {
        for (const auto& r : nft.runs())
            if (!r.empty() && r[0] == word) return true;
        return false;
    }

    qvtest::FakeNft nft;
    qvtest::BoxWatcher boxes;
    std::unique_ptr<ui::FirewallTab> tab;
};

TEST_F(FirewallTabNft, StateIsTheOwnTableAndTheOthersAreNamed) {
    EXPECT_EQ(child<QLabel>("state_quorvel_label")->text(), "Quorvel: ON");
    EXPECT_EQ(tab->findChild<QLabel*>("state_domain_label"), nullptr);
    EXPECT_EQ(child<QLabel>("other_tables_label")->text(),
              "Las otras tablas del sistema siguen aplicándose, sea cual sea este estado: ip "
              "filter, inet firewalld.");

    nft.ruleset(R"({"nftables": [
{"table": {"family": "inet", "name": "quorvel", "handle": 1, "flags": "dormant"}},
{"chain": {"family": "inet", "table": "quorvel", "name": "input", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": "accept"}}
]})");
    run("fw_off_btn");
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_EQ(boxes.boxes()[0].text,
              "¿Suspender las reglas de Quorvel? Las otras tablas del sistema siguen aplicándose.");
    EXPECT_EQ(child<QLabel>("state_quorvel_label")->text(), "Quorvel: OFF");
    EXPECT_EQ(child<QLabel>("other_tables_label")->text(),
              "No hay otras tablas de nftables en el sistema.");
    const auto runs = nft.runs();
    ASSERT_FALSE(runs.empty());
    const auto& set_run = runs[0];
    ASSERT_GE(set_run.size(), 7u);
    EXPECT_EQ(
        std::vector<std::string>(set_run.begin(), set_run.begin() + 7),
        (std::vector<std::string>{"add", "table", "inet", "quorvel", "{", "flags", "dormant"}));
}

// A state that cannot be read says why on its line: nft's refusal to an
// ordinary user in short, anything else in nft's first words; the whole text
// as its tooltip.
TEST_F(FirewallTabNft, UnreadableStateSaysWhy) {
    const struct {
        const char* said;
        const char* line;
    } cases[] = {
        {"Operation not permitted (you must be root)\n"
         "netlink: Error: cache initialization failed: Operation not permitted\n",
         "Quorvel: ? — requiere root"},
        {"Error: Could not process rule: No such file or directory\n",
         "Quorvel: ? — Error: Could not process rule: No such file or directory"},
    };
    for (const auto& c : cases) {
        nft.err(c.said);
        nft.list_code(1);
        tab = std::make_unique<ui::FirewallTab>();
        wait_idle();
        auto* label = child<QLabel>("state_quorvel_label");
        EXPECT_EQ(label->text(), QString::fromUtf8(c.line));
        EXPECT_EQ(label->toolTip(), QString::fromUtf8(c.said).trimmed());
    }
    // Read with the rights: the state, no reason.
    nft.err("");
    nft.list_code(0);
    tab = std::make_unique<ui::FirewallTab>();
    wait_idle();
    EXPECT_EQ(child<QLabel>("state_quorvel_label")->text(), "Quorvel: ON");
    EXPECT_EQ(child<QLabel>("state_quorvel_label")->toolTip(), "");
}

TEST_F(FirewallTabNft, RulesOfEveryTableListedOnlyOwnDeletable) {
    run("load_in_btn");
    auto* table = child<QTableWidget>("rules_in_table");
    ASSERT_EQ(table->columnCount(), 7);
    EXPECT_EQ(qvtest::column_texts(table, 0, "<null>"),
              QStringList({"Quorvel_Block_TCP_445_in", "Quorvel_Allow_TCP_3306_in", "#2"}));
    EXPECT_EQ(qvtest::column_texts(table, 4, "<null>"), QStringList({"drop", "⚠ accept", "drop"}));
    EXPECT_EQ(qvtest::column_texts(table, 6, "<null>"),
              QStringList({"inet quorvel / input", "inet quorvel / input", "ip filter / INPUT"}));
    EXPECT_TRUE(table->item(0, 0)->font().bold());
    EXPECT_FALSE(table->item(2, 0)->font().bold());
    const QString warning =
        "La tabla ip filter descarta el puerto 3306 (cadena INPUT, regla #2): esta regla no lo "
        "abre.";
    EXPECT_EQ(table->item(1, 4)->toolTip(), warning);
    EXPECT_EQ(child<QLabel>("status_label")->text(), "Reglas IN: 3 reglas. ⚠ " + warning);

    // Another table's rule: said so, no question, nothing runs.
    boxes.clear();
    nft.clear_runs();
    table->selectRow(2);
    run("delete_rule_btn");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              "La regla #2 es de la tabla ip filter / INPUT: Quorvel no la elimina.");
    EXPECT_TRUE(nft.runs().empty());

    // The program's own: asked, then deleted by its handle.
    boxes.clear();
    table->selectRow(0);
    run("delete_rule_btn");
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0].text, "¿Eliminar la regla:\nQuorvel_Block_TCP_445_in?");
    EXPECT_EQ(boxes.boxes()[1].text, "Regla Quorvel_Block_TCP_445_in eliminada.");
    ASSERT_FALSE(nft.runs().empty());
    EXPECT_EQ(nft.runs().back(), (std::vector<std::string>{"delete", "rule", "inet", "quorvel",
                                                           "input", "handle", "3"}));
    EXPECT_FALSE(any_run_starts("flush"));
}

}  // namespace
