#include "ui/startup.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPluginLoader>
#include <QStatusBar>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "core/connections.h"
#include "core/hosts.h"
#include "core/scanner.h"
#include "ui/helpers.h"
#include "ui/main_window.h"
#include "ui/qt_spanish.h"
#include "ui/worker.h"

namespace ui {
namespace {

#ifdef _WIN32
const char* const kQtComponent = "Qt 6 Widgets (qwindows.dll)";
const char* const kStatsComponent = "Windows (kernel32)";
const char* const kPacketComponent = "Npcap";
const char* const kVendorComponent = "manuf (base OUI)";
const char* const kSshComponent = "libssh (ssh.dll)";
const char* const kOptionalHint =
    "Instala Npcap (npcap.com) y deja manuf y ssh.dll junto a quorvel.exe, como vienen en el zip";
#else
const char* const kQtComponent = "Qt 6 Widgets (qt6-qpa-plugins)";
const char* const kStatsComponent = "procfs (/proc)";
const char* const kPacketComponent = "libpcap0.8";
const char* const kVendorComponent = "libwireshark-data";
const char* const kSshComponent = "libssh-4";
const char* const kOptionalHint =
    "Instala: sudo apt-get install libpcap0.8 libwireshark-data libssh-4";
#endif

std::string install_hint(const std::string& component) {
    if (component == kQtComponent) {
#ifdef _WIN32
        return "Qt 6 Widgets: copia las DLL de Qt 6 y platforms\\qwindows.dll junto a quorvel.exe "
               "(windeployqt)";
#else
        return "Qt 6 Widgets: sudo apt-get install libqt6widgets6 qt6-qpa-plugins, y una sesión "
               "gráfica (DISPLAY o WAYLAND_DISPLAY)";
#endif
    }
    if (component == kStatsComponent) {
#ifdef _WIN32
        return "Windows (kernel32): las estadísticas del sistema no responden";
#else
        return "procfs (/proc): monta /proc (mount -t proc proc /proc)";
#endif
    }
    return component;
}

// The platform Qt will pick, the way QGuiApplication picks it.
QString requested_platform() {
    QString name = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!name.isEmpty()) return name.section(';', 0, 0).section(':', 0, 0);
#ifdef _WIN32
    return "windows";
#else
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == "wayland" &&
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("DISPLAY"))
        return "wayland";
    return "xcb";
#endif
}

// A Qt built statically carries its platform plugins inside the program
// (the single quorvel.exe): no file to find, but its keys say what it offers.
bool linked_platform_plugin(const QString& platform) {
    for (const QStaticPlugin& plugin : QPluginLoader::staticPlugins()) {
        const QJsonObject meta = plugin.metaData();
        if (!meta.value("IID").toString().contains("QPlatformIntegrationFactoryInterface"))
            continue;
        for (const QJsonValue key : meta.value("MetaData").toObject().value("Keys").toArray())
            if (key.toString().compare(platform, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// Without a loadable platform plugin, or without the display it needs, Qt
// aborts on creating the application object; that is what "Qt widgets
// missing" means for a program linked to Qt.
bool qt_platform_available() {
    const QString platform = requested_platform();
    if (platform == "xcb" && qEnvironmentVariable("DISPLAY").isEmpty()) return false;
    if (platform == "wayland" && qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()) return false;
    QStringList dirs;
    const QString explicit_dir = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!explicit_dir.isEmpty()) dirs << explicit_dir;
    for (const QString& d :
         qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts))
        dirs << d + "/platforms";
    dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
    // Names compared here, not by a name filter: a filter is a regular
    // expression, and compiling one would load the expression library at
    // every start for this check alone.
    const QString plugin = "q" + platform;
    const auto found_in = [&](const QString& dir) {
        for (const QString& file : QDir(dir).entryList(QDir::Files))
            if (file.contains(plugin, Qt::CaseInsensitive)) return true;
        return false;
    };
    for (const QString& dir : dirs)
        if (found_in(dir)) return true;
    // Beside the program last, and only then looked up.
    if (found_in(qs(core::scanner::executable_dir()) + "/platforms")) return true;
    return linked_platform_plugin(platform);
}

}  // namespace

FacilityProbes FacilityProbes::system() {
    return FacilityProbes{
        qt_platform_available,
        core::connections::stats_available,
        [] { return bool(core::scanner::PACKET_DRIVER_AVAILABLE); },
        [] { return bool(core::scanner::VENDOR_DB_AVAILABLE); },
        core::hosts::ssh_client_available,
    };
}

namespace {

std::vector<std::string> missing_required(const FacilityProbes& probes) {
    std::vector<std::string> missing;
    if (!probes.qt()) missing.push_back(kQtComponent);
    if (!probes.stats()) missing.push_back(kStatsComponent);
    return missing;
}

std::vector<std::string> missing_optional(const FacilityProbes& probes) {
    std::vector<std::string> missing;
    // Installed with its service stopped is said as such, not as missing.
    const bool stopped = core::capture::packet_driver_absence() ==
                         core::capture::PacketDriverAbsence::service_stopped;
    if (!probes.packet())
        missing.push_back(std::string(kPacketComponent) + (stopped ? " (servicio detenido)" : "") +
                          "  (ARP scan, packet capture, promisc detection)");
    if (!probes.vendor())
        missing.push_back(std::string(kVendorComponent) + "  (resolución de fabricante por MAC)");
    if (!probes.ssh())
        missing.push_back(std::string(kSshComponent) + "  (lectura de tabla MAC en Cisco via SSH)");
    return missing;
}

}  // namespace

MissingFacilities check_dependencies(const FacilityProbes& probes) {
    return {missing_required(probes), missing_optional(probes)};
}

std::string required_banner(const std::vector<std::string>& missing_required) {
    const std::string rule(60, '=');
    std::string text = rule + "\nQuorvel — Dependencias faltantes (REQUERIDAS):\n";
    for (const auto& component : missing_required) text += "  " + install_hint(component) + "\n";
    return text + rule + "\n";
}

QString packet_facility_line(core::capture::PacketDriverAbsence why) {
    using Absence = core::capture::PacketDriverAbsence;
    if (why == Absence::none) return {};
    if (why == Absence::service_stopped)
        return QString(
                   "%1 está instalado pero su servicio está detenido: ejecuta 'sc start npcap' "
                   "como Administrador (o reinicia Windows) y después reinicia Quorvel.")
            .arg(kPacketComponent);
#ifdef _WIN32
    return QString(
               "Instala %1, con 'WinPcap API-compatible mode' (https://npcap.com). No hace falta "
               "reiniciar Windows, pero sí reiniciar Quorvel.")
        .arg(kPacketComponent);
#else
    return QString(
               "Instala %1 (sudo apt-get install %1). No hace falta reiniciar el sistema, pero sí "
               "reiniciar Quorvel.")
        .arg(kPacketComponent);
#endif
}

QString optional_notice(const std::vector<std::string>& missing_optional) {
    QStringList first_two;
    for (size_t i = 0; i < missing_optional.size() && i < 2; ++i)
        first_two << QString::fromStdString(missing_optional[i]);
    return "⚠ Opcionales no instalados: " + first_two.join(", ") + "...   |  " + kOptionalHint;
}

void show_optional_notice(MainWindow& window, const std::vector<std::string>& missing_optional) {
    if (missing_optional.empty()) return;
    window.show_notice(optional_notice(missing_optional));
}

void notice_missing_optional(MainWindow& window, const FacilityProbes& probes,
                             const Console& console) {
    MainWindow* const shown = &window;  // reached only through post()
    launch(&window, [probes, shown, console](JobControl& c) {
        c.post([shown, console, missing = missing_optional(probes)] {
            show_optional_notice(*shown, missing);
            // Also for whoever started the program from a terminal or with
            // its output in a file: what is missing, in one line.
            if (console && !missing.empty()) console(optional_notice(missing).toStdString() + "\n");
        });
    });
}

QString privilege_warning_text() {
    if (kOnWindows) {
        return QStringList{
            "Quorvel se está ejecutando sin privilegios de Administrador.",
            "",
            "Las siguientes funciones estarán limitadas o no disponibles:",
            "  • Captura de paquetes (raw socket)",
            "  • Modificación de reglas de Firewall",
            "  • Edición de archivo hosts/lmhosts",
            "  • Detección de modo promiscuo (ICMP raw)",
            "",
            "Para funcionalidad completa, ejecuta:",
            "  clic derecho → 'Ejecutar como administrador'",
        }
            .join('\n');
    }
    return QStringList{
        "Quorvel se está ejecutando sin privilegios de root.",
        "",
        "Las siguientes funciones estarán limitadas o no disponibles:",
        "  • Captura de paquetes (libpcap, raw socket)",
        "  • Barrido ARP (libpcap)",
        "  • Edición de archivo hosts (/etc/hosts)",
        "  • Detección de modo promiscuo (ICMP raw)",
        "",
        "Para funcionalidad completa, ejecuta:",
        "  sudo quorvel   (o concede cap_net_raw y cap_net_admin al ejecutable)",
    }
        .join('\n');
}

void setup_icon_font() {
    const QString emoji = "Segoe UI Emoji";
    if (!QFontDatabase::hasFamily(emoji)) return;
    for (const char* face : {"Segoe UI", "Arial"})
        if (!QFont::substitutes(face).contains(emoji)) QFont::insertSubstitution(face, emoji);
}

int run(int argc, char** argv, const FacilityProbes& probes, const Console& console,
        const std::function<bool()>& is_admin, const BannerBox& banner_box) {
    const std::vector<std::string> required = missing_required(probes);
    if (!required.empty()) {
        const std::string banner = required_banner(required);
        console(banner);
        if (banner_box) banner_box(banner);
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvel");
    QApplication::setOrganizationName("Quorvel Suite");
    install_spanish_qt(app);
    setup_app_font(app);
    setup_icon_font();

    bool admin = false;
    try {
        admin = is_admin();
    } catch (...) {
        admin = false;
    }

    MainWindow window;
    if (!admin) {
        QMessageBox box(QMessageBox::Warning, "Quorvel — Aviso de privilegios",
                        privilege_warning_text(), QMessageBox::Ok, &window);
        box.exec();
    }
    notice_missing_optional(window, probes, console);
    window.show();
    const int code = app.exec();
    if (!window.stop_jobs()) {
        // A job stuck in a blocking call outlived the close's wait. Ending the
        // process here keeps the window, the application object and every
        // static from being destroyed while that thread may still use them.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace ui
