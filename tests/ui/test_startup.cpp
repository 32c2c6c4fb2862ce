#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QStatusBar>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <sstream>

#include "core/capture.h"
#include "support/qt_app.h"
#include "support/qt_widgets.h"
#include "support/test_support.h"
#include "ui/main_window.h"
#include "ui/startup.h"
#include "ui/user_console.h"

#ifndef _WIN32
#include "support/fake_nft.h"

// The window builds the Firewall tab, which reads the firewall.
static auto* const kNoSystemFirewall = ::testing::AddGlobalTestEnvironment(new qvtest::EmptyNft);
#endif

namespace {

ui::FacilityProbes probes(bool qt, bool stats, bool packet, bool vendor, bool ssh) {
    return {[=] { return qt; }, [=] { return stats; }, [=] { return packet; },
            [=] { return vendor; }, [=] { return ssh; }};
}

// A console that keeps what is printed on it in `out`.
ui::Console into(std::string& out) {
    return [&out](const std::string& text) { out += text; };
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string required_banner_for_all() {
    std::string console;
    char name[] = "quorvel";
    char* argv[] = {name, nullptr};
    ui::run(1, argv, probes(false, false, true, true, true), into(console), [] { return true; });
    return console;
}

TEST(Startup, BannerAndExitCodeWhenRequiredFacilitiesAreMissing) {
    const std::string rule(60, '=');
    struct Case {
        bool qt, stats;
        size_t hints;
    };
    for (const Case c : {Case{false, true, 1}, Case{true, false, 1}, Case{false, false, 2}}) {
        std::string console;
        char name[] = "quorvel";
        char* argv[] = {name, nullptr};
        EXPECT_EQ(ui::run(1, argv, probes(c.qt, c.stats, true, true, true), into(console),
                          [] { return true; }),
                  1);
        const auto l = lines(console);
        ASSERT_EQ(l.size(), c.hints + 3);
        EXPECT_EQ(l.front(), rule);
        EXPECT_EQ(l[1], "Quorvel — Dependencias faltantes (REQUERIDAS):");
        EXPECT_EQ(l.back(), rule);
        for (size_t i = 0; i < c.hints; ++i) EXPECT_EQ(l[2 + i].substr(0, 2), "  ");
        if (!c.qt) {
            EXPECT_NE(l[2].find("Qt 6"), std::string::npos);  // Qt's hint comes first
        }
    }
}

// A program with no console to print on (on Windows, one started from
// Explorer) shows the same banner in a box; it is still printed as well.
TEST(Startup, BannerAlsoInABoxWhenThereIsNoConsole) {
    for (const bool with_box : {false, true}) {
        std::string console;
        std::vector<std::string> boxed;
        ui::BannerBox box;
        if (with_box) box = [&](const std::string& banner) { boxed.push_back(banner); };
        char name[] = "quorvel";
        char* argv[] = {name, nullptr};
        EXPECT_EQ(ui::run(
                      1, argv, probes(false, true, true, true, true), into(console),
                      [] { return true; }, box),
                  1);
        EXPECT_NE(console.find("Dependencias faltantes (REQUERIDAS)"), std::string::npos);
        ASSERT_EQ(boxed.size(), with_box ? 1u : 0u);
        if (with_box) {
            EXPECT_EQ(boxed[0], console);
        }
    }
}

// Whether Qt's platform plugin is a file beside Qt (a shared Qt) or linked
// into the program (the static Qt of quorvel.exe), the check finds it.
TEST(Startup, PlatformOfTheTestsIsFound) {
    ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen") << "the UI tests run offscreen";
    EXPECT_TRUE(ui::FacilityProbes::system().qt());
    qputenv("QT_QPA_PLATFORM", "no-such-platform");
    EXPECT_FALSE(ui::FacilityProbes::system().qt());
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Run from a console, or with its output sent to a file or a pipe (as here),
// the program prints there.
TEST(Startup, OutputOfATestRunHasSomewhereToGo) {
    EXPECT_TRUE(ui::attach_user_console());
}

// The emoji of the tabs come from "Segoe UI Emoji" only when it is there;
// the window's faces never name it otherwise.
TEST(Startup, IconFontOnlyWhenPresent) {
    qvtest::qt_app();
    ui::setup_icon_font();
    const bool present = QFontDatabase::hasFamily("Segoe UI Emoji");
    EXPECT_EQ(QFont::substitutes("Segoe UI").contains("Segoe UI Emoji"), present);
    EXPECT_EQ(QFont::substitutes("Arial").contains("Segoe UI Emoji"), present);
}

TEST(Startup, OptionalEntriesInTestOrder) {
    const auto missing = ui::check_dependencies(probes(true, true, false, false, false));
    EXPECT_TRUE(missing.required.empty());
    ASSERT_EQ(missing.optional.size(), 3u);
    EXPECT_TRUE(missing.optional[0].ends_with("  (ARP scan, packet capture, promisc detection)"));
    EXPECT_TRUE(missing.optional[1].ends_with("  (resolución de fabricante por MAC)"));
    EXPECT_TRUE(missing.optional[2].ends_with("  (lectura de tabla MAC en Cisco via SSH)"));
    EXPECT_TRUE(ui::check_dependencies(probes(true, true, true, true, true)).optional.empty());
}

TEST(Startup, OptionalNoticeNamesAtMostTwo) {
    const auto all = ui::check_dependencies(probes(true, true, false, false, false)).optional;
    const QString three = ui::optional_notice(all);
    const QString prefix = "⚠ Opcionales no instalados: ";
    EXPECT_TRUE(three.startsWith(prefix + QString::fromStdString(all[0]) + ", " +
                                 QString::fromStdString(all[1]) + "...   |  "))
        << three.toStdString();
    EXPECT_FALSE(three.contains("Cisco via SSH"));

    const auto two = ui::check_dependencies(probes(true, true, true, false, false)).optional;
    EXPECT_TRUE(ui::optional_notice(two).startsWith(prefix + QString::fromStdString(two[0]) + ", " +
                                                    QString::fromStdString(two[1]) + "...   |  "));

    const auto ssh_only = ui::check_dependencies(probes(true, true, true, true, false)).optional;
    ASSERT_EQ(ssh_only.size(), 1u);
    const QString one = ui::optional_notice(ssh_only);
    EXPECT_TRUE(one.startsWith(prefix + QString::fromStdString(ssh_only[0]) + "...   |  "));
    EXPECT_GT(one.size(), (prefix + QString::fromStdString(ssh_only[0]) + "...   |  ").size());
}

TEST(Startup, PrivilegeWarningLines) {
    const QStringList l = ui::privilege_warning_text().split('\n');
    ASSERT_EQ(l.size(), 10);
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(l[2], "Las siguientes funciones estarán limitadas o no disponibles:");
    EXPECT_EQ(l[6], "  • Detección de modo promiscuo (ICMP raw)");
    EXPECT_EQ(l[7], "");
    EXPECT_EQ(l[8], "Para funcionalidad completa, ejecuta:");
    if (ui::kOnWindows) {
        EXPECT_EQ(l[0], "Quorvel se está ejecutando sin privilegios de Administrador.");
        EXPECT_EQ(l[3], "  • Captura de paquetes (raw socket)");
        EXPECT_EQ(l[9], "  clic derecho → 'Ejecutar como administrador'");
    } else {
        EXPECT_EQ(l[0], "Quorvel se está ejecutando sin privilegios de root.");
        EXPECT_TRUE(l[9].startsWith("  sudo quorvel")) << l[9].toStdString();
    }
}

// What the user reads on this system names only what exists here.
TEST(Startup, NoWindowsWordingElsewhere) {
    if (ui::kOnWindows) GTEST_SKIP() << "only for systems other than Windows";
    const auto all = ui::check_dependencies(probes(true, true, false, false, false)).optional;
    QStringList texts = {ui::privilege_warning_text(), ui::optional_notice(all),
                         ui::admin_notice_text(), core::capture::RAW_NEEDS_ADMIN,
                         core::capture::ICMP_NEEDS_ADMIN};
    texts << QString::fromStdString(required_banner_for_all());
    for (const QString& text : texts) {
        for (const char* word :
             {"Npcap", "Ejecutar como", "Administrador", ".exe", ".dll", "clic derecho"})
            EXPECT_FALSE(text.contains(word, Qt::CaseInsensitive))
                << word << " in " << text.toStdString();
    }
    EXPECT_TRUE(ui::optional_notice(all).contains("libpcap"));
    EXPECT_TRUE(ui::privilege_warning_text().contains("root"));
}

// The notice goes to the window's status bar whole in the tooltip, and
// nothing is shown when nothing is missing.
TEST(Startup, OptionalNoticeInTheStatusBar) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    w.show();
    auto* notice = w.findChild<QLabel*>("notice_lbl");
    ASSERT_NE(notice, nullptr);
    ui::show_optional_notice(w, {});
    EXPECT_EQ(w.statusBar()->currentMessage(), "Quorvel listo.");
    EXPECT_TRUE(notice->toolTip().isEmpty());

    const auto all = ui::check_dependencies(probes(true, true, false, false, false)).optional;
    ui::show_optional_notice(w, all);
    QApplication::processEvents();
    EXPECT_EQ(notice->toolTip(), ui::optional_notice(all));
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
}

// The optional facilities are looked for off the window's thread, after its
// first paint, and their notice then shows as it would have at once.
TEST(Startup, OptionalNoticeAfterTheFirstPaint) {
    qvtest::qt_app();
    qvtest::TempDir dir;
    static std::atomic<int> on_window_thread{0};
    static std::atomic<int> probed{0};
    const auto absent = [] {
        ++probed;
        if (QThread::currentThread() == QApplication::instance()->thread()) ++on_window_thread;
        return false;
    };
    const ui::FacilityProbes no_optional{[] { return true; }, [] { return true; }, absent, absent,
                                         absent};
    ui::MainWindow w(QString::fromStdString(dir.path().string()));
    auto* notice = w.findChild<QLabel*>("notice_lbl");
    ASSERT_NE(notice, nullptr);
    std::string printed;
    ui::notice_missing_optional(w, no_optional, [&](const std::string& t) { printed += t; });
    EXPECT_TRUE(notice->toolTip().isEmpty()) << "the notice came before the window painted";
    w.show();
    const QString expected = ui::optional_notice(
        ui::check_dependencies(probes(true, true, false, false, false)).optional);
    EXPECT_TRUE(qvtest::wait_until([&] { return notice->toolTip() == expected; }, 5000))
        << notice->toolTip().toStdString();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(probed, 3);
    EXPECT_EQ(on_window_thread, 0);
    // The same line for whoever started the program from a terminal.
    EXPECT_EQ(printed, expected.toStdString() + "\n");
}

}  // namespace
