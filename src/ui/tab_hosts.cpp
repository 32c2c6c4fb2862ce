#include "ui/tab_hosts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/base/ipaddr.h"
#include "core/net/mac.h"
#include "core/net/neighbors.h"
#include "ui/helpers.h"
#include "ui/network_facts.h"
#include "ui/status_line.h"
#include "ui/table_kit.h"
#include "ui/worker.h"

namespace ui {
namespace {

constexpr int kRejoinDelayMs = 500;

// Overwrites a secret before its memory is given back.
void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

QTableWidget* make_table(const char* name, const QStringList& headers, bool select_rows,
                         const QString& csv_name) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    t->verticalHeader()->hide();  // no row numbers, as in every table
    if (select_rows) t->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Sortable by a header click; until then rows stay in the file's (or the
    // switch's) order.
    t->setSortingEnabled(true);
    t->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    install_table_menu(t, csv_name);
    return t;
}

// Replaces every row of `t` with one row per entry; `cells` gives its texts.
template <typename Entry, typename Cells>
void fill_table(QTableWidget* t, const std::vector<Entry>& entries, Cells cells) {
    t->setUpdatesEnabled(false);
    // Rows filled while sorted would move under the loop.
    t->setSortingEnabled(false);
    t->setRowCount(static_cast<int>(entries.size()));
    for (int row = 0; row < t->rowCount(); ++row) {
        const QStringList texts = cells(entries[static_cast<size_t>(row)]);
        for (int c = 0; c < texts.size(); ++c) t->setItem(row, c, new SortItem(texts[c]));
    }
    t->setSortingEnabled(true);
    t->setUpdatesEnabled(true);
}

QLineEdit* make_edit(const char* name, const QString& placeholder = {}) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    if (!placeholder.isEmpty()) e->setPlaceholderText(placeholder);
    return e;
}

}  // namespace

// ---- HostsTab ----

HostsTab::HostsTab(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<ui::MacTableResult>();
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    layout->addWidget(tabs);
    tabs->addTab(_build_hosts_tab(), "📄 hosts");
    tabs->addTab(_build_lmhosts_tab(), "📄 lmhosts");
    tabs->addTab(_build_cisco_tab(), "🔌 Cisco MAC Table");
    // In this order: the hosts file is read before the lmhosts file.
    file_job([this] {
        auto h = core::hosts::read_hosts();
        auto l = core::hosts::read_lmhosts();
        return std::function<void()>([this, h = std::move(h), l = std::move(l)] {
            show_hosts(h, true);
            show_lmhosts(l);
        });
    });
}

void HostsTab::file_job(std::function<std::function<void()>()> work) {
    launch(this, [work = std::move(work)](JobControl& c) { c.post(work()); });
}

QWidget* HostsTab::_build_hosts_tab() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(new QLabel("Archivo: " + qs(core::hosts::hosts_path())));

    auto* row = new QHBoxLayout;
    auto* load = named_button("↓ Cargar hosts", "load_hosts_btn");
    auto* remove = named_button("🗑 Eliminar entrada seleccionada", "delete_host_btn");
    connect(load, &QPushButton::clicked, this, &HostsTab::_load_hosts);
    connect(remove, &QPushButton::clicked, this, &HostsTab::_delete_host_entry);
    row->addWidget(load);
    row->addWidget(remove);
    row->addStretch();
    v->addLayout(row);

    hosts_table_ = make_table("hosts_table", {"IP", "Hostname(s)", "Comentario"}, true, "hosts");
    v->addWidget(hosts_table_, 1);

    auto* box = new QGroupBox("Añadir entrada");
    auto* form = new QFormLayout(box);
    new_ip_ = make_edit("new_ip", "192.168.1.X");
    new_host_ = make_edit("new_host", "servidor.local");
    new_comment_ = make_edit("new_comment");
    new_comment_->setText("Quorvel");
    auto* add = named_button("➕ Añadir", "add_host_btn");
    connect(add, &QPushButton::clicked, this, &HostsTab::_add_host_entry);
    form->addRow("IP:", new_ip_);
    form->addRow("Hostname:", new_host_);
    form->addRow("Comentario:", new_comment_);
    form->addRow(new QLabel, add);
    v->addWidget(box);
    return page;
}

QWidget* HostsTab::_build_lmhosts_tab() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(new QLabel("Archivo: " + qs(core::hosts::lmhosts_path())));

    auto* row = new QHBoxLayout;
    auto* load = named_button("↓ Cargar lmhosts", "load_lmhosts_btn");
    connect(load, &QPushButton::clicked, this, &HostsTab::_load_lmhosts);
    row->addWidget(load);
    row->addStretch();
    v->addLayout(row);

    lmhosts_table_ = make_table("lmhosts_table", {"IP", "Nombre NetBIOS", "Tag"}, false, "lmhosts");
    v->addWidget(lmhosts_table_, 1);
    lmhosts_status_ = new StatusLine("lmhosts_status");
    v->addWidget(lmhosts_status_);

    auto* box = new QGroupBox("Añadir entrada LMHOSTS");
    auto* form = new QFormLayout(box);
    lm_ip_ = make_edit("lm_ip");
    lm_name_ = make_edit("lm_name", "SERVIDOR");
    lm_tag_ = new QComboBox;
    lm_tag_->setObjectName("lm_tag");
    lm_tag_->addItems({"#PRE", "#DOM", "#INCLUDE", ""});
    auto* add = named_button("➕ Añadir", "add_lmhosts_btn");
    connect(add, &QPushButton::clicked, this, &HostsTab::_add_lmhosts_entry);
    form->addRow("IP:", lm_ip_);
    form->addRow("Nombre NetBIOS:", lm_name_);
    form->addRow("Tag:", lm_tag_);
    form->addRow(new QLabel, add);
    v->addWidget(box);
    return page;
}

QWidget* HostsTab::_build_cisco_tab() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* info = new QLabel("Conecta vía SSH a un switch Cisco y lee la tabla MAC.\nRequiere: " +
                            QString::fromUtf8(core::hosts::SSH_INSTALL_HINT) +
                            "  |  Admin SSH habilitado en el switch.");
    info->setObjectName("cisco_info");
    info->setWordWrap(true);
    info->setStyleSheet("color: #95A5A6;");
    v->addWidget(info);

    auto* box = new QGroupBox("Conexión SSH al switch Cisco");
    auto* form = new QFormLayout(box);
    sw_host_ = make_edit("sw_host", "192.168.1.1");
    sw_user_ = make_edit("sw_user", "admin");
    sw_pwd_ = make_edit("sw_pwd");
    sw_pwd_->setEchoMode(QLineEdit::Password);
    sw_port_ = new QSpinBox;
    sw_port_->setObjectName("sw_port");
    sw_port_->setRange(1, 65535);
    sw_port_->setValue(22);
    sw_enable_ = make_edit("sw_enable", "(dejar vacío si no aplica)");
    sw_enable_->setEchoMode(QLineEdit::Password);
    connect_btn_ = named_button("🔌 Conectar y leer tabla MAC", "connect_btn");
    stop_btn_ = named_button("⏹ Detener", "stop_cisco_btn");
    stop_btn_->setEnabled(false);
    connect(connect_btn_, &QPushButton::clicked, this, &HostsTab::_read_cisco);
    connect(stop_btn_, &QPushButton::clicked, this, &HostsTab::_stop_cisco);
    for (QLineEdit* e : {sw_host_, sw_user_, sw_pwd_, sw_enable_}) enter_runs(e, connect_btn_);
    form->addRow("Host/IP:", sw_host_);
    form->addRow("Usuario:", sw_user_);
    form->addRow("Contraseña:", sw_pwd_);
    form->addRow("Puerto SSH:", sw_port_);
    form->addRow("Enable password:", sw_enable_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(connect_btn_);
    buttons->addWidget(stop_btn_);
    buttons->addStretch();
    form->addRow(new QLabel, buttons);
    v->addWidget(box);

    cisco_status_ = new StatusLine("cisco_status");
    v->addWidget(cisco_status_);

    mac_search_ = make_edit("mac_search", "Buscar IP, MAC o nombre");
    mac_search_->setClearButtonEnabled(true);
    connect(mac_search_, &QLineEdit::textChanged, this, &HostsTab::filter_mac_table);
    v->addWidget(mac_search_);
    mac_table_ =
        make_table("mac_table", {"VLAN", "MAC", "Tipo", "Puerto", "IP", "Hostname", "Vendor"},
                   false, "tabla_mac");
    v->addWidget(mac_table_, 1);
    return page;
}

void HostsTab::show_hosts(const core::ReadResult<core::hosts::HostsEntry>& r, bool warn) {
    hosts_table_->setRowCount(0);
    if (!r.entries) {
        if (warn) QMessageBox::warning(this, "Hosts", qs(r.message));
        return;
    }
    fill_table(hosts_table_, *r.entries, [](const core::hosts::HostsEntry& e) {
        return QStringList{qs(e.ip), qs(e.hostname), qs(e.comment)};
    });
}

void HostsTab::show_lmhosts(const core::ReadResult<core::hosts::LmhostsEntry>& r) {
    lmhosts_table_->setRowCount(0);
    // A list with a message: the file does not exist (yet).
    lmhosts_status_->show(r.entries && !r.message.empty()
                              ? QString("%1 El archivo %2 no existe; se creará al añadir la "
                                        "primera entrada.")
                                    .arg(qs(r.message), qs(core::hosts::lmhosts_path()))
                              : QString());
    if (!r.entries) return;
    fill_table(lmhosts_table_, *r.entries, [](const core::hosts::LmhostsEntry& e) {
        return QStringList{qs(e.ip), qs(e.netbios), qs(e.tag)};
    });
}

void HostsTab::_load_hosts() {
    file_job([this] {
        auto r = core::hosts::read_hosts();
        return std::function<void()>([this, r = std::move(r)] { show_hosts(r, true); });
    });
}

void HostsTab::_add_host_entry() {
    const QString ip = new_ip_->text().trimmed();
    const QString host = new_host_->text().trimmed();
    const QString comment = new_comment_->text().trimmed();
    if (ip.isEmpty() || host.isEmpty()) {
        QMessageBox::warning(this, "Hosts", "IP y hostname son obligatorios.");
        return;
    }
    file_job(
        [this, ip = ip.toStdString(), host = host.toStdString(), comment = comment.toStdString()] {
            const auto r = core::hosts::add_hosts_entry(ip, host, comment);
            std::optional<core::ReadResult<core::hosts::HostsEntry>> now;
            if (r.success) now = core::hosts::read_hosts();
            return std::function<void()>([this, r, now = std::move(now)] {
                QMessageBox::information(this, "Hosts", qs(r.message));
                if (now) show_hosts(*now, true);
            });
        });
}

void HostsTab::_delete_host_entry() {
    QList<int> rows;
    for (const QModelIndex& idx : hosts_table_->selectionModel()->selectedRows())
        rows.append(idx.row());
    if (rows.isEmpty()) return;
    std::sort(rows.begin(), rows.end());
    const QTableWidgetItem* cell = hosts_table_->item(rows.front(), 0);
    if (cell == nullptr) return;
    const QString ip = cell->text();
    if (!confirm(this, "Confirmar", "¿Eliminar todas las entradas para " + ip + "?", true)) return;
    file_job([this, ip = ip.toStdString()] {
        const auto r = core::hosts::remove_hosts_entry(ip);
        auto now = core::hosts::read_hosts();
        return std::function<void()>([this, r, now = std::move(now)] {
            QMessageBox::information(this, "Hosts", qs(r.message));
            show_hosts(now, true);
        });
    });
}

void HostsTab::_load_lmhosts() {
    file_job([this] {
        auto r = core::hosts::read_lmhosts();
        return std::function<void()>([this, r = std::move(r)] { show_lmhosts(r); });
    });
}

void HostsTab::_add_lmhosts_entry() {
    const QString ip = lm_ip_->text().trimmed();
    const QString name = lm_name_->text().trimmed();
    const QString tag = lm_tag_->currentText();
    if (ip.isEmpty() || name.isEmpty()) return;
    file_job([this, ip = ip.toStdString(), name = name.toStdString(), tag = tag.toStdString()] {
        const auto r = core::hosts::add_lmhosts_entry(ip, name, tag);
        std::optional<core::ReadResult<core::hosts::LmhostsEntry>> now;
        if (r.success) now = core::hosts::read_lmhosts();
        return std::function<void()>([this, r, now = std::move(now)] {
            QMessageBox::information(this, "LMHOSTS", qs(r.message));
            if (now) show_lmhosts(*now);
        });
    });
}

namespace {

// The host-key question between the read's thread and the tab: the answer or
// a stop releases the wait.
struct KeyAnswer {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<bool> accepted;

    void set(bool yes) {
        {
            std::lock_guard lock(mutex);
            if (!accepted) accepted = yes;
        }
        cv.notify_all();
    }
};

QString step_text(core::hosts::SwitchReadStep step) {
    switch (step) {
        case core::hosts::SwitchReadStep::connecting:
            return "Conectando al switch...";
        case core::hosts::SwitchReadStep::authenticating:
            return "Autenticando...";
        case core::hosts::SwitchReadStep::reading:
            return "Leyendo la tabla MAC...";
    }
    return {};
}

}  // namespace

void HostsTab::_read_cisco() {
    const QString host = sw_host_->text().trimmed();
    const QString user = sw_user_->text().trimmed();
    if (host.isEmpty() || user.isEmpty()) {
        QMessageBox::warning(this, "Cisco", "Host y usuario son obligatorios.");
        return;
    }
    if (cisco_job_) return;
    connect_btn_->setEnabled(false);
    stop_btn_->setEnabled(true);
    cisco_status_->show(step_text(core::hosts::SwitchReadStep::connecting));

    // The secrets live in the job only until the SSH client has had them.
    auto secrets = std::make_shared<std::pair<std::string, std::string>>(
        sw_pwd_->text().toStdString(), sw_enable_->text().toStdString());
    const int port = sw_port_->value();
    auto result = std::make_shared<core::ReadResult<core::hosts::MacTableEntry>>();
    cisco_job_ = launch(this, [this, host = host.toStdString(), user = user.toStdString(), port,
                               secrets, result](JobControl& c) {
        const auto confirm = [this, &c](const std::string& h, const std::string& type,
                                        const std::string& fp) {
            auto answer = std::make_shared<KeyAnswer>();
            c.post([this, answer, h = qs(h), type = qs(type), fp = qs(fp)] {
                ask_host_key(h, type, fp, [answer](bool yes) { answer->set(yes); });
            });
            std::unique_lock lock(answer->mutex);
            // Slices: a stop sets only the job's flag.
            while (!answer->accepted && !c.cancelled())
                answer->cv.wait_for(lock, std::chrono::milliseconds(50));
            return answer->accepted.value_or(false) && !c.cancelled();
        };
        core::hosts::SwitchReadControl control;
        control.cancel = c.cancel_flag();
        control.step = [this, &c](core::hosts::SwitchReadStep step) {
            c.post([this, text = step_text(step)] { cisco_status_->show(text); });
        };
        std::optional<std::string> enable;
        if (!secrets->second.empty()) enable = secrets->second;
        *result =
            core::hosts::get_cisco_mac_table(host, user, secrets->first, port, enable, confirm,
                                             core::hosts::SwitchReadLimits{}, control);
        wipe(secrets->first);
        wipe(secrets->second);
        if (enable) wipe(*enable);
    });
    connect(cisco_job_, &Job::finished, this, [this, result](JobEnd end, const QString& error) {
        if (key_box_) key_box_->deleteLater();
        if (end == JobEnd::Cancelled) {
            cisco_ended(
                "⏹ Lectura detenida por el usuario; la tabla anterior se "
                "conserva.");
        } else if (end == JobEnd::Failed) {
            cisco_ended("Error: " + error);
        } else {
            _cisco_done(result->entries, qs(result->message));
        }
    });
}

void HostsTab::_stop_cisco() {
    if (!cisco_job_) return;
    cisco_job_->cancel();
    stop_btn_->setEnabled(false);
    if (key_box_) key_box_->deleteLater();
    cisco_status_->show("Deteniendo...");
}

void HostsTab::cisco_ended(const QString& status) {
    connect_btn_->setEnabled(true);
    stop_btn_->setEnabled(false);
    cisco_status_->show(status);
}

void HostsTab::ask_host_key(const QString& host, const QString& key_type,
                            const QString& fingerprint, std::function<void(bool)> reply) {
    const QString text = "El switch " + host +
                         " presenta una clave de host que no está registrada.\n\n"
                         "Tipo de clave: " +
                         key_type + "\nHuella: " + fingerprint +
                         "\n\n¿Confiar en esta clave y continuar?";
    auto* box = new QMessageBox(QMessageBox::Question, "Cisco", text,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->button(QMessageBox::Yes)->setText("Sí");
    box->button(QMessageBox::No)->setText("No");
    // No is the default: Enter alone never trusts a key.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Answered once: a click, or "no" when the box goes away (stop, close).
    auto answered = std::make_shared<bool>(false);
    connect(box, &QMessageBox::finished, box, [box, reply, answered] {
        if (*answered) return;
        *answered = true;
        reply(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    connect(box, &QObject::destroyed, [reply, answered] {
        if (*answered) return;
        *answered = true;
        reply(false);
    });
    key_box_ = box;
    box->open();
}

void HostsTab::_cisco_done(const ui::MacTableResult& result, const QString& msg) {
    if (!result) {
        cisco_ended("Error: " + msg);
        return;
    }
    mac_entries_ = *result;
    neighbors_.clear();
    oui_vendors_.clear();
    show_mac_table();
    if (facts_) facts_->set_mac_table(mac_entries_);
    // The neighbour table and the vendor database are read off the window's
    // thread; the rows gain what they say when they answer.
    launch(this, [this, entries = mac_entries_](JobControl& c) {
        std::vector<core::hosts::KnownAddress> neighbors;
        for (const auto& n : core::net::neighbor_table())
            neighbors.push_back({core::ip::ipv4_text(n.address),
                                 core::net::mac_text(n.mac, core::net::MacCase::upper), "", ""});
        std::unordered_map<std::string, std::string> vendors;
        for (const auto& e : entries)
            if (!vendors.count(e.mac)) vendors[e.mac] = core::scanner::_get_vendor(e.mac);
        c.post([this, entries, neighbors = std::move(neighbors),
                vendors = std::move(vendors)]() mutable {
            if (entries != mac_entries_) return;  // a newer read replaced it
            neighbors_ = std::move(neighbors);
            oui_vendors_ = std::move(vendors);
            show_mac_table();
        });
    });
    // A table cut at the row limit says so after the count.
    QString status = QString("✓ %1 entradas MAC leídas del switch.").arg(result->size());
    if (!msg.isEmpty()) status += " " + msg;
    cisco_ended(status);
}

void HostsTab::set_facts(NetworkFacts* facts) {
    if (facts_) disconnect(facts_, nullptr, this, nullptr);
    facts_ = facts;
    if (!facts_) return;
    // A sweep reports host by host: the table (up to a core switch's
    // hundred thousand rows) is joined again at most every half second.
    connect(facts_, &NetworkFacts::sweep_hosts_changed, this, [this] {
        if (rejoin_pending_) return;
        rejoin_pending_ = true;
        QTimer::singleShot(kRejoinDelayMs, this, [this] {
            rejoin_pending_ = false;
            if (!mac_entries_.empty()) show_mac_table();
        });
    });
    if (!mac_entries_.empty()) show_mac_table();
}

void HostsTab::show_mac_table() {
    std::vector<core::hosts::KnownAddress> known;
    if (facts_)
        for (const auto& h : facts_->sweep_hosts())
            known.push_back({h.ip, h.mac, h.hostname, h.vendor});
    known.insert(known.end(), neighbors_.begin(), neighbors_.end());
    const auto placed =
        core::hosts::join_mac_table(mac_entries_, known, [this](const std::string& mac) {
            const auto it = oui_vendors_.find(mac);
            return it == oui_vendors_.end() ? std::string() : it->second;
        });
    fill_table(mac_table_, placed, [](const core::hosts::PlacedEntry& p) {
        return QStringList{qs(p.entry.vlan), qs(p.entry.mac), qs(p.entry.type), qs(p.entry.port),
                           qs(p.ip),         qs(p.hostname),  qs(p.vendor)};
    });
    filter_mac_table();
}

void HostsTab::filter_mac_table() {
    const QString needle = mac_search_->text().trimmed();
    // A MAC may be typed in any of its forms: "0011.2233", "00-11-22", "001122".
    QString hex = needle;
    hex.remove(':').remove('-').remove('.');
    static const QRegularExpression kHex("^[0-9A-Fa-f]+$");
    const bool mac_like = kHex.match(hex).hasMatch();
    const int mac_col = 1;
    for (int row = 0; row < mac_table_->rowCount(); ++row) {
        bool match = needle.isEmpty();
        for (int col = 0; col < mac_table_->columnCount() && !match; ++col) {
            const QTableWidgetItem* item = mac_table_->item(row, col);
            if (!item) continue;
            match = item->text().contains(needle, Qt::CaseInsensitive) ||
                    (col == mac_col && mac_like &&
                     QString(item->text()).remove(':').contains(hex, Qt::CaseInsensitive));
        }
        mac_table_->setRowHidden(row, !match);
    }
}

}  // namespace ui
