#include "ui/promisc_pane.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/capture.h"
#include "core/firewall.h"
#include "ui/capture_workers.h"
#include "ui/helpers.h"
#include "ui/status_line.h"
#include "ui/table_kit.h"

namespace ui {

namespace cap = core::capture;

namespace {

// The address a suspect's item carries; the "nobody" item carries none.
constexpr int kSuspectAddressRole = Qt::UserRole;

}  // namespace

QString promisc_explanation() {
    QStringList mac;
    for (uint8_t b : cap::PROBE_MAC) mac << QString("%1").arg(b, 2, 16, QChar('0'));
    return QString(
               "Técnica: Se envía un ICMP Echo Request (ping) dentro de una trama\n"
               "con MAC destino falsa %1 (no broadcast, no host).\n"
               "Un host en modo promiscuo acepta la trama a nivel IP y devuelve\n"
               "ICMP 'Echo Reply'. Un host normal la descarta y no responde.\n"
               "Sin permiso para enviar tramas no se sondea: a un ping normal\n"
               "responde cualquier host activo.")
        .arg(mac.join(':'));
}

PromiscPane::PromiscPane(const std::vector<core::InterfaceInfo>& ifaces, QWidget* parent)
    : QGroupBox("🔍 Detector de modo promiscuo (ICMP)", parent), ifaces_(ifaces) {
    auto* v = new QVBoxLayout(this);
    v->addWidget(make_explanation());

    v->addWidget(new QLabel("Red:"));
    net_edit_ = new QLineEdit;
    net_edit_->setObjectName("promisc_net_edit");
    net_edit_->setPlaceholderText("Red a explorar (ej: 192.168.1.0/24)");
    if (!ifaces_.empty())
        net_edit_->setText(qs(core::scanner::ip_to_network(ifaces_[0].ip, ifaces_[0].netmask)));
    v->addWidget(net_edit_);

    v->addWidget(new QLabel("Interfaz:"));
    v->addWidget(make_iface_combo());
    v->addLayout(make_buttons());
    v->addWidget(make_progress());
    status_ = new StatusLine("promisc_status");
    v->addWidget(status_);

    v->addWidget(new QLabel("Log de sondeo:"));
    log_ = new QListWidget;
    log_->setObjectName("promisc_log");
    v->addWidget(log_, 2);
    v->addWidget(make_suspects_box(), 1);

    block_btn_ = named_button("🚫 Bloquear IP seleccionada", "block_promisc_btn");
    v->addWidget(block_btn_);

    enter_runs(net_edit_, start_btn_);
    connect(start_btn_, &QPushButton::clicked, this, &PromiscPane::_start_promisc);
    connect(stop_btn_, &QPushButton::clicked, this, &PromiscPane::_stop_promisc);
    connect(block_btn_, &QPushButton::clicked, this, &PromiscPane::_block_promisc_ip);
}

PromiscPane::~PromiscPane() {
    // The jobs end on their own threads; the window's close waits for them.
    for (Job* job : {job_.data(), block_job_.data()})
        if (job) job->cancel();
}

QWidget* PromiscPane::make_explanation() {
    auto* explanation = new QLabel(promisc_explanation());
    explanation->setObjectName("promisc_explanation");
    explanation->setWordWrap(true);
    explanation->setStyleSheet("color: #95A5A6; font-size: 10px;");
    return explanation;
}

QComboBox* PromiscPane::make_iface_combo() {
    iface_combo_ = new QComboBox;
    iface_combo_->setObjectName("promisc_iface_combo");
    iface_combo_->addItem("(automático)");
    for (const auto& i : ifaces_) iface_combo_->addItem(iface_item(i));
    return iface_combo_;
}

QLayout* PromiscPane::make_buttons() {
    auto* buttons = new QHBoxLayout;
    start_btn_ = named_button("▶ Iniciar detección", "promisc_start_btn");
    stop_btn_ = named_button("⏹ Detener", "promisc_stop_btn");
    stop_btn_->setEnabled(false);
    buttons->addWidget(start_btn_, 1);
    buttons->addWidget(stop_btn_);
    return buttons;
}

QProgressBar* PromiscPane::make_progress() {
    progress_ = new QProgressBar;
    progress_->setObjectName("promisc_progress");
    progress_->setRange(0, 0);
    progress_->setFormat("%v / %m");
    progress_->hide();
    return progress_;
}

QGroupBox* PromiscPane::make_suspects_box() {
    auto* suspects = new QGroupBox("IPs sospechosas (modo promiscuo detectado)");
    auto* sv = new QVBoxLayout(suspects);
    suspected_list_ = new QListWidget;
    suspected_list_->setObjectName("suspected_list");
    // Three rows at least, whatever the window's height; the title whole.
    suspected_list_->setMinimumHeight(3 * suspected_list_->fontMetrics().lineSpacing() +
                                      2 * suspected_list_->frameWidth() + 6);
    QFont title_font = suspects->font();
    title_font.setBold(true);
    suspects->setMinimumWidth(QFontMetrics(title_font).horizontalAdvance(suspects->title()) + 30);
    sv->addWidget(suspected_list_);
    install_table_menu(suspected_list_, "sospechosos");
    return suspects;
}

void PromiscPane::_start_promisc() {
    QString network = net_edit_->text().trimmed();
    if (network.isEmpty() || job_) return;
    std::optional<std::string> iface;
    int index = iface_combo_->currentIndex();
    if (index >= 1 && size_t(index - 1) < ifaces_.size()) iface = ifaces_[size_t(index - 1)].name;

    log_->clear();
    suspected_list_->clear();
    error_.clear();
    suspects_.clear();
    probed_ = 0;
    total_ = 0;
    status_->show("Sondeando " + network + "...");
    progress_->setRange(0, 0);
    progress_->show();
    start_btn_->setEnabled(false);
    stop_btn_->setEnabled(true);

    job_ = launch(this, [this, network, iface](JobControl& c) {
        DetectionSink sink;
        sink.event = [&c, this](const QString& event, const QString& ip, const QVariant& extra) {
            c.post([this, event, ip, extra] { _promisc_event(event, ip, extra); });
        };
        sink.progress = [&c](qint64 done, qint64 total) { c.progress(done, total); };
        QStringList suspects = run_detection(network, iface, c.cancel_flag(), sink);
        c.post([this, suspects] { suspects_ = suspects; });
    });
    connect(job_, &Job::progress, this, [this](qint64 done, qint64 total, const QString&) {
        probed_ = done;
        total_ = total;
        progress_->setRange(0, int(total));
        progress_->setValue(int(done));
    });
    connect(job_, &Job::finished, this, &PromiscPane::promisc_finished);
}

void PromiscPane::_stop_promisc() {
    if (job_) job_->cancel();
    stop_btn_->setEnabled(false);
}

void PromiscPane::promisc_finished(JobEnd end, const QString& error) {
    stop_btn_->setEnabled(false);
    if (end == JobEnd::Failed && error_.isEmpty()) _promisc_event("error", "0.0.0.0", error);
    if (end == JobEnd::Cancelled && error_.isEmpty())
        _promisc_stopped(suspects_, probed_, total_);
    else
        _promisc_done(suspects_);
}

void PromiscPane::log_line(const QString& text, const QString& color) {
    auto* item = new QListWidgetItem(text);
    if (!color.isEmpty()) item->setForeground(QColor(color));
    log_->addItem(item);
}

void PromiscPane::_promisc_event(const QString& event, const QString& ip, const QVariant& extra) {
    if (event == "probe") {
        log_line("  → Sonda enviada a " + ip);
    } else if (event == "icmp") {
        int type = extra.toInt();
        QString desc = type == 3    ? "Destino inalcanzable"
                       : type == 11 ? "TTL excedido"
                       : type == 0  ? "Respuesta de eco (sonda aceptada)"
                                    : QString("tipo %1").arg(type);
        log_line(QString("  ⚠ ICMP '%1' recibido desde %2").arg(desc, ip), "#E74C3C");
    } else if (event == "start") {
        log_line(QString("  Tramas de sonda por %1 (origen %2)").arg(extra.toString(), ip));
        status_->show(QString("Sondeando por %1 (origen %2)...").arg(extra.toString(), ip));
    } else if (event == "error") {
        // The detection ends with it: it is the final word, shown in red.
        error_ = extra.toString();
        log_line("  ✗ Error: " + error_, "#E74C3C");
        status_->show("✗ " + error_, Tone::error);
    }
    log_->scrollToBottom();
}

void PromiscPane::show_suspects(const QStringList& suspects) {
    progress_->hide();
    start_btn_->setEnabled(true);
    stop_btn_->setEnabled(false);
    suspected_list_->clear();
    for (const QString& ip : suspects) {
        auto* item =
            new QListWidgetItem(QString("  ⚠ %1  — posible modo promiscuo/monitor").arg(ip));
        item->setForeground(QColor("#E74C3C"));
        item->setData(kSuspectAddressRole, ip);
        suspected_list_->addItem(item);
    }
}

void PromiscPane::_promisc_stopped(const QStringList& suspects, qint64 probed, qint64 total) {
    // What was heard is real; the addresses not probed prove nothing.
    show_suspects(suspects);
    const QString text = QString(
                             "Detenido por el usuario: %1 / %2 direcciones sondeadas, %3 "
                             "host(s) sospechoso(s).")
                             .arg(probed)
                             .arg(total)
                             .arg(suspects.size());
    status_->show(text);
    log_line("─── " + text + " ───");
    log_->scrollToBottom();
}

void PromiscPane::_promisc_done(const QStringList& suspects) {
    show_suspects(suspects);
    if (!error_.isEmpty()) {
        // Whatever was heard before the failure is real; an absence proves nothing.
        log_line("─── Detección interrumpida por un error. ───", "#E74C3C");
        return;
    }
    status_->show(QString("Análisis completo. %1 host(s) sospechoso(s).").arg(suspects.size()));
    if (suspects.isEmpty()) {
        auto* item = new QListWidgetItem("  ✓ No se detectaron hosts en modo promiscuo");
        item->setForeground(QColor("#27AE60"));
        suspected_list_->addItem(item);
    }
    log_line(QString("─── Análisis completo. %1 host(s) sospechoso(s). ───").arg(suspects.size()));
}

void PromiscPane::_block_promisc_ip() {
    QListWidgetItem* item = suspected_list_->currentItem();
    if (!item) return;
    const QString ip = item->data(kSuspectAddressRole).toString();
    if (ip.isEmpty()) return;
    if (block_job_ ||
        !confirm(this, "Firewall", QString("¿Bloquear %1 en el firewall?").arg(ip), true))
        return;
    block_btn_->setEnabled(false);
    // netsh or nft may take seconds: never on the window's thread.
    block_job_ = launch(this, [this, ip](JobControl& c) {
        auto result = core::firewall::block_ip(ip.toStdString());
        c.post([this, message = qs(result.message)] {
            QMessageBox::information(this, "Firewall", message);
        });
    });
    connect(block_job_, &Job::finished, this, [this](JobEnd end, const QString& error) {
        block_btn_->setEnabled(true);
        if (end == JobEnd::Failed) QMessageBox::warning(this, "Firewall", error);
    });
}

}  // namespace ui
