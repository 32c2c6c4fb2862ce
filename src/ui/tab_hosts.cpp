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
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/helpers.h"

namespace ui {
namespace {

// Overwrites a secret before its memory is given back.
void wipe(QString& s) {
    s.fill(QChar(u'\0'));
    s.clear();
}

void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

QTableWidget* make_table(const char* name, const QStringList& headers, bool select_rows) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    if (select_rows) t->setSelectionBehavior(QAbstractItemView::SelectRows);
    return t;
}

// Replaces every row of `t` with one row per entry; `cells` gives its texts.
template <typename Entry, typename Cells>
void fill_table(QTableWidget* t, const std::vector<Entry>& entries, Cells cells) {
    t->setUpdatesEnabled(false);
    t->setRowCount(static_cast<int>(entries.size()));
    for (int row = 0; row < t->rowCount(); ++row) {
        const QStringList texts = cells(entries[static_cast<size_t>(row)]);
        for (int c = 0; c < texts.size(); ++c) t->setItem(row, c, new QTableWidgetItem(texts[c]));
    }
    t->setUpdatesEnabled(true);
}

QLineEdit* make_edit(const char* name, const QString& placeholder = {}) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    if (!placeholder.isEmpty()) e->setPlaceholderText(placeholder);
    return e;
}

}  // namespace

// ---- CiscoWorker ----

CiscoWorker::CiscoWorker(QString host, QString username, QString password, int port,
                         QString enable_password)
    : host_(std::move(host)),
      username_(std::move(username)),
      password_(std::move(password)),
      port_(port),
      enable_password_(std::move(enable_password)) {
    qRegisterMetaType<ui::MacTableResult>();
}

CiscoWorker::~CiscoWorker() {
    wipe(password_);
    wipe(enable_password_);
}

void CiscoWorker::run() {
    std::string password = password_.toStdString();
    std::optional<std::string> enable;
    if (!enable_password_.isEmpty()) enable = enable_password_.toStdString();
    wipe(password_);
    wipe(enable_password_);

    const auto confirm = [this](const std::string& host, const std::string& key_type,
                                const std::string& fingerprint) {
        bool accepted = false;
        emit host_key_question(qs(host), qs(key_type), qs(fingerprint), &accepted);
        return accepted;
    };
    run_guarded(
        [&] {
            auto result = core::hosts::get_cisco_mac_table(
                host_.toStdString(), username_.toStdString(), password, port_, enable, confirm);
            wipe(password);
            if (enable) wipe(*enable);
            emit done(result.entries, qs(result.message));
        },
        [&](const QString& text) {
            wipe(password);
            if (enable) wipe(*enable);
            emit done(std::nullopt, text);
        });
}

// ---- HostsTab ----

HostsTab::HostsTab(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<ui::MacTableResult>();
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    layout->addWidget(tabs);
    // In this order: the hosts file is read before the lmhosts file.
    tabs->addTab(_build_hosts_tab(), "📄 hosts");
    tabs->addTab(_build_lmhosts_tab(), "📄 lmhosts");
    tabs->addTab(_build_cisco_tab(), "🔌 Cisco MAC Table");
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

    hosts_table_ = make_table("hosts_table", {"IP", "Hostname(s)", "Comentario"}, true);
    v->addWidget(hosts_table_);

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

    _load_hosts();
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

    lmhosts_table_ = make_table("lmhosts_table", {"IP", "Nombre NetBIOS", "Tag"}, false);
    v->addWidget(lmhosts_table_);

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

    _load_lmhosts();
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
    connect(connect_btn_, &QPushButton::clicked, this, &HostsTab::_read_cisco);
    form->addRow("Host/IP:", sw_host_);
    form->addRow("Usuario:", sw_user_);
    form->addRow("Contraseña:", sw_pwd_);
    form->addRow("Puerto SSH:", sw_port_);
    form->addRow("Enable password:", sw_enable_);
    form->addRow(new QLabel, connect_btn_);
    v->addWidget(box);

    cisco_status_ = new QLabel;
    cisco_status_->setObjectName("cisco_status");
    v->addWidget(cisco_status_);

    mac_table_ = make_table("mac_table", {"VLAN", "MAC", "Tipo", "Puerto"}, false);
    v->addWidget(mac_table_);
    return page;
}

void HostsTab::_load_hosts() {
    const auto r = core::hosts::read_hosts();
    hosts_table_->setRowCount(0);
    if (!r.entries) {
        QMessageBox::warning(this, "Hosts", qs(r.message));
        return;
    }
    fill_table(hosts_table_, *r.entries, [](const core::hosts::HostsEntry& e) {
        return QStringList{qs(e.ip), qs(e.hostname), qs(e.comment)};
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
    const auto r =
        core::hosts::add_hosts_entry(ip.toStdString(), host.toStdString(), comment.toStdString());
    QMessageBox::information(this, "Hosts", qs(r.message));
    if (r.success) _load_hosts();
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
    const auto answer =
        QMessageBox::question(this, "Confirmar", "¿Eliminar todas las entradas para " + ip + "?",
                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    const auto r = core::hosts::remove_hosts_entry(ip.toStdString());
    QMessageBox::information(this, "Hosts", qs(r.message));
    _load_hosts();
}

void HostsTab::_load_lmhosts() {
    const auto r = core::hosts::read_lmhosts();
    lmhosts_table_->setRowCount(0);
    if (!r.entries) return;
    fill_table(lmhosts_table_, *r.entries, [](const core::hosts::LmhostsEntry& e) {
        return QStringList{qs(e.ip), qs(e.netbios), qs(e.tag)};
    });
}

void HostsTab::_add_lmhosts_entry() {
    const QString ip = lm_ip_->text().trimmed();
    const QString name = lm_name_->text().trimmed();
    const QString tag = lm_tag_->currentText();
    if (ip.isEmpty() || name.isEmpty()) return;
    const auto r =
        core::hosts::add_lmhosts_entry(ip.toStdString(), name.toStdString(), tag.toStdString());
    QMessageBox::information(this, "LMHOSTS", qs(r.message));
    if (r.success) _load_lmhosts();
}

void HostsTab::_read_cisco() {
    const QString host = sw_host_->text().trimmed();
    const QString user = sw_user_->text().trimmed();
    if (host.isEmpty() || user.isEmpty()) {
        QMessageBox::warning(this, "Cisco", "Host y usuario son obligatorios.");
        return;
    }
    connect_btn_->setEnabled(false);
    cisco_status_->setText("Conectando al switch...");

    auto* worker =
        new CiscoWorker(host, user, sw_pwd_->text(), sw_port_->value(), sw_enable_->text());
    // Outlives this tab when the window closes mid-read.
    QThread* thread = worker_thread(worker);
    connect(worker, &CiscoWorker::host_key_question, this, &HostsTab::ask_host_key,
            Qt::BlockingQueuedConnection);
    connect(worker, &CiscoWorker::done, this, &HostsTab::_cisco_done);
    // Direct: the thread must end even when no event loop is left to pass it on.
    connect(worker, &CiscoWorker::done, thread, &QThread::quit, Qt::DirectConnection);
    worker_ = worker;
    thread_ = thread;
    thread->start();
}

void HostsTab::ask_host_key(const QString& host, const QString& key_type,
                            const QString& fingerprint, bool* accepted) {
    const QString text = "El switch " + host +
                         " presenta una clave de host que no está registrada.\n\n"
                         "Tipo de clave: " +
                         key_type + "\nHuella: " + fingerprint +
                         "\n\n¿Confiar en esta clave y continuar?";
    // No is the default: Enter alone never trusts a key.
    *accepted = QMessageBox::question(this, "Cisco", text, QMessageBox::Yes | QMessageBox::No,
                                      QMessageBox::No) == QMessageBox::Yes;
}

void HostsTab::_cisco_done(const ui::MacTableResult& result, const QString& msg) {
    connect_btn_->setEnabled(true);
    if (!result) {
        cisco_status_->setText("Error: " + msg);
        return;
    }
    mac_table_->setRowCount(0);
    fill_table(mac_table_, *result, [](const core::hosts::MacTableEntry& e) {
        return QStringList{qs(e.vlan), qs(e.mac), qs(e.type), qs(e.port)};
    });
    cisco_status_->setText(QString("✓ %1 entradas MAC leídas del switch.").arg(result->size()));
}

}  // namespace ui
