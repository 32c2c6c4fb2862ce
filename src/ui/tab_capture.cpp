#include "ui/tab_capture.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/firewall.h"
#include "core/scanner.h"
#include "ui/helpers.h"
#include "ui/table_kit.h"

namespace ui {

namespace cap = core::capture;

const QStringList CAP_HEADERS = {"Hora",     "Src IP",   "Dst IP",   "Proto",
                                 "Src Port", "Dst Port", "Longitud", "Info"};

namespace {

const char* const kStatKeys[] = {"total", "TCP", "UDP", "ICMP", "icmp_errors"};

QString port_cell(int port) {
    return port == 0 ? QString() : QString::number(port);
}

long long stat_of(const cap::Stats& stats, const char* key) {
    auto it = stats.find(key);
    return it == stats.end() ? 0 : it->second;
}

QString file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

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

QString proto_color(const QString& proto) {
    static const QMap<QString, QString> colors = {{"TCP", "#3498DB"},
                                                  {"UDP", "#27AE60"},
                                                  {"ICMP", "#E67E22"},
                                                  {"IP", "#95A5A6"},
                                                  {"ARP", "#9B59B6"}};
    return colors.value(proto, "#AAAAAA");
}

CaptureTab::CaptureTab(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(build_capture_pane());
    splitter->addWidget(build_promisc_pane());
    splitter->setSizes({600, 350});
    layout->addWidget(splitter);

    _stats_timer = new QTimer(this);
    _stats_timer->setInterval(1000);
    connect(_stats_timer, &QTimer::timeout, this, &CaptureTab::_update_stats);
    _stats_timer->start();
}

CaptureTab::~CaptureTab() {
    // The jobs end on their own threads within a fraction of a second, each
    // joining its engine's thread; the window's close waits for them.
    if (session_) session_->stop();
    for (Job* job : {capture_job_.data(), file_job_.data(), save_job_.data(), promisc_job_.data(),
                     block_job_.data()})
        if (job) job->cancel();
}

QWidget* CaptureTab::build_capture_pane() {
    auto* pane = new QWidget;
    auto* v = new QVBoxLayout(pane);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Interfaz:"));
    iface_combo = new QComboBox;
    iface_combo->setObjectName("iface_combo");
    iface_combo->setMinimumWidth(160);
    iface_combo->addItem("(todas)");
    _ifaces = core::scanner::get_local_interfaces();
    for (const auto& i : _ifaces) iface_combo->addItem(iface_item(i), qs(i.name));
    row->addWidget(iface_combo);
    row->addWidget(new QLabel("Filtro:"));
    filter_edit = new QLineEdit;
    filter_edit->setObjectName("filter_edit");
    filter_edit->setPlaceholderText("BPF filter (ej: tcp port 80, icmp, udp)");
    row->addWidget(filter_edit);
    save_to_btn = new QPushButton("Guardar en…");
    save_to_btn->setObjectName("capture_save_to");
    save_to_btn->setToolTip("Archivo donde las próximas capturas guardan cada paquete");
    row->addWidget(save_to_btn);
    save_to_label = new QLabel;
    save_to_label->setObjectName("capture_save_path");
    save_to_label->setStyleSheet("color: #95A5A6;");
    row->addWidget(save_to_label);
    save_to_clear_btn = new QPushButton("✕");
    save_to_clear_btn->setObjectName("capture_save_to_clear");
    save_to_clear_btn->setToolTip("No guardar las próximas capturas en un archivo");
    save_to_clear_btn->hide();
    row->addWidget(save_to_clear_btn);
    start_cap_btn = new QPushButton("▶ Capturar");
    start_cap_btn->setObjectName("start_cap_btn");
    stop_cap_btn = new QPushButton("⏹ Detener");
    stop_cap_btn->setObjectName("stop_cap_btn");
    stop_cap_btn->setEnabled(false);
    clear_btn = new QPushButton("🗑 Limpiar");
    clear_btn->setObjectName("clear_btn");
    row->addWidget(start_cap_btn);
    row->addWidget(stop_cap_btn);
    row->addWidget(clear_btn);
    v->addLayout(row);

    auto* file_row = new QHBoxLayout;
    open_btn = new QPushButton("Abrir captura…");
    open_btn->setObjectName("capture_open");
    save_btn = new QPushButton("Guardar captura…");
    save_btn->setObjectName("capture_save");
    save_btn->setEnabled(false);  // nothing captured yet
    pause_btn = new QPushButton("⏸ Pausar vista");
    pause_btn->setObjectName("capture_pause");
    pause_btn->setCheckable(true);
    pause_btn->setToolTip("Detiene la tabla; la captura y los contadores siguen");
    file_row->addWidget(open_btn);
    file_row->addWidget(save_btn);
    file_row->addWidget(pause_btn);
    file_row->addStretch();
    v->addLayout(file_row);

    cap_status = new QLabel("Listo.");
    cap_status->setObjectName("cap_status");
    if (!cap::PACKET_DRIVER_AVAILABLE) {
#ifdef _WIN32
        filter_edit->setPlaceholderText("BPF no disponible sin Npcap (raw socket activo)");
        cap_status->setText("⚠ Npcap no instalado — usando raw socket (Admin requerido).");
#else
        filter_edit->setPlaceholderText("BPF no disponible sin libpcap (raw socket activo)");
        cap_status->setText("⚠ libpcap no disponible — usando raw socket (requiere root).");
#endif
        filter_edit->setEnabled(false);
        cap_status->setStyleSheet("color: #E67E22;");
    }
    v->addWidget(cap_status);

    pkt_table = new QTableWidget(0, int(CAP_HEADERS.size()) + 1);
    pkt_table->setObjectName("pkt_table");
    pkt_table->setHorizontalHeaderLabels(CAP_HEADERS + QStringList{"Interfaz"});
    // Last in the model, so every other column keeps its place; shown right
    // after the time.
    pkt_table->horizontalHeader()->moveSection(kIfaceColumn, 1);
    pkt_table->setColumnHidden(kIfaceColumn, true);
    pkt_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    pkt_table->horizontalHeader()->setStretchLastSection(true);
    // Columns fit what is on screen: measuring a thousand rows per new
    // packet would stall the window under load.
    pkt_table->horizontalHeader()->setResizeContentsPrecision(0);
    pkt_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    pkt_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pkt_table->setAlternatingRowColors(true);
    pkt_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // No sort column until the user clicks one: rows keep their arrival order.
    pkt_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // The table takes the height the window has to spare: no empty band.
    v->addWidget(pkt_table, 1);
    install_table_menu(pkt_table, "paquetes");

    pkt_detail = new QTextEdit;
    pkt_detail->setObjectName("pkt_detail");
    pkt_detail->setReadOnly(true);
    // The columns of the detail line up only in a fixed-pitch font; the
    // property tells the window's style sheet to leave it so.
    const QFont mono = monospace_font(9);
    pkt_detail->setFont(mono);
    pkt_detail->setProperty("mono", true);
    pkt_detail->setLineWrapMode(QTextEdit::NoWrap);
    // Nine lines of detail, and no more.
    pkt_detail->setFixedHeight(QFontMetrics(mono).lineSpacing() * 9 + 12);
    v->addWidget(pkt_detail);

    auto* stats = new QGroupBox("Estadísticas de captura");
    auto* h = new QHBoxLayout(stats);
    for (const char* key : kStatKeys) {
        auto* label = new QLabel(QString("%1: 0").arg(key));
        label->setObjectName(QString("stat_%1").arg(key));
        label->setStyleSheet("font-weight: bold; padding: 0 8px;");
        stat_labels[key] = label;
        h->addWidget(label);
    }
    h->addStretch();
    v->addWidget(stats);

    connect(start_cap_btn, &QPushButton::clicked, this, &CaptureTab::_start_capture);
    enter_runs(filter_edit, start_cap_btn);
    connect(stop_cap_btn, &QPushButton::clicked, this, &CaptureTab::_stop_capture);
    connect(clear_btn, &QPushButton::clicked, this, &CaptureTab::_clear);
    connect(save_to_btn, &QPushButton::clicked, this, &CaptureTab::_choose_output);
    connect(save_to_clear_btn, &QPushButton::clicked, this, [this] { set_output_path({}); });
    connect(open_btn, &QPushButton::clicked, this, &CaptureTab::_open_capture_dialog);
    connect(save_btn, &QPushButton::clicked, this, &CaptureTab::_save_capture_dialog);
    connect(pause_btn, &QPushButton::toggled, this, &CaptureTab::_set_paused);
    connect(pkt_table, &QTableWidget::itemSelectionChanged, this, &CaptureTab::_show_detail);
    return pane;
}

QWidget* CaptureTab::build_promisc_pane() {
    auto* group = new QGroupBox("🔍 Detector de modo promiscuo (ICMP)");
    auto* v = new QVBoxLayout(group);
    auto* explanation = new QLabel(promisc_explanation());
    explanation->setObjectName("promisc_explanation");
    explanation->setWordWrap(true);
    explanation->setStyleSheet("color: #95A5A6; font-size: 10px;");
    v->addWidget(explanation);

    v->addWidget(new QLabel("Red:"));
    promisc_net_edit = new QLineEdit;
    promisc_net_edit->setObjectName("promisc_net_edit");
    promisc_net_edit->setPlaceholderText("Red a explorar (ej: 192.168.1.0/24)");
    v->addWidget(promisc_net_edit);

    v->addWidget(new QLabel("Interfaz:"));
    promisc_iface_combo = new QComboBox;
    promisc_iface_combo->setObjectName("promisc_iface_combo");
    promisc_iface_combo->addItem("(automático)");
    _promisc_ifaces = _ifaces;  // read once, from the system's own tables
    for (const auto& i : _promisc_ifaces) promisc_iface_combo->addItem(iface_item(i));
    if (!_promisc_ifaces.empty())
        promisc_net_edit->setText(
            qs(core::scanner::ip_to_network(_promisc_ifaces[0].ip, _promisc_ifaces[0].netmask)));
    v->addWidget(promisc_iface_combo);

    auto* buttons = new QHBoxLayout;
    promisc_start_btn = new QPushButton("▶ Iniciar detección");
    promisc_start_btn->setObjectName("promisc_start_btn");
    promisc_stop_btn = new QPushButton("⏹ Detener");
    promisc_stop_btn->setObjectName("promisc_stop_btn");
    promisc_stop_btn->setEnabled(false);
    buttons->addWidget(promisc_start_btn, 1);
    buttons->addWidget(promisc_stop_btn);
    v->addLayout(buttons);
    enter_runs(promisc_net_edit, promisc_start_btn);
    promisc_progress = new QProgressBar;
    promisc_progress->setObjectName("promisc_progress");
    promisc_progress->setRange(0, 0);
    promisc_progress->setFormat("%v / %m");
    promisc_progress->hide();
    v->addWidget(promisc_progress);
    promisc_status = new QLabel;
    promisc_status->setObjectName("promisc_status");
    promisc_status->setWordWrap(true);
    v->addWidget(promisc_status);

    v->addWidget(new QLabel("Log de sondeo:"));
    promisc_log = new QListWidget;
    promisc_log->setObjectName("promisc_log");
    v->addWidget(promisc_log, 2);

    auto* suspects = new QGroupBox("IPs sospechosas (modo promiscuo detectado)");
    auto* sv = new QVBoxLayout(suspects);
    suspected_list = new QListWidget;
    suspected_list->setObjectName("suspected_list");
    sv->addWidget(suspected_list);
    install_table_menu(suspected_list, "sospechosos");
    v->addWidget(suspects, 1);

    block_promisc_btn = new QPushButton("🚫 Bloquear IP seleccionada");
    block_promisc_btn->setObjectName("block_promisc_btn");
    v->addWidget(block_promisc_btn);

    connect(promisc_start_btn, &QPushButton::clicked, this, &CaptureTab::_start_promisc);
    connect(promisc_stop_btn, &QPushButton::clicked, this, &CaptureTab::_stop_promisc);
    connect(block_promisc_btn, &QPushButton::clicked, this, &CaptureTab::_block_promisc_ip);
    return group;
}

void CaptureTab::_start_capture() {
    // The item carries its interface's name; "(todas)" none.
    std::optional<std::string> iface;
    if (const QString name = iface_combo->currentData().toString(); !name.isEmpty())
        iface = name.toStdString();

    // A capture that was never stopped ends here; its job joins its engine.
    if (session_) session_->stop();
    if (capture_job_) capture_job_->cancel();
    auto session = std::make_shared<CaptureSession>();
    session->iface = iface;
    session->bpf_filter = filter_edit->text().trimmed().toStdString();
    if (!output_path_.isEmpty()) session->output = output_path_.toStdString();
    session_ = session;
    file_stats_.reset();
    show_interface_column(!iface);
    capture_job_ = launch(this, [this, session](JobControl& c) {
        const auto drain_later = [&c, this, session] {
            c.post([this, session] { drain(session); });
        };
        run_capture(session, *c.cancel_flag(), drain_later);
        drain_later();  // whatever arrived after the last wake-up
    });
    connect(capture_job_, &Job::finished, this, [this, session](JobEnd end, const QString& error) {
        if (end == JobEnd::Failed && session == session_ && !session->stopped())
            capture_failed(error);
        // The file's last flush comes as the capture ends.
        if (session == session_) show_file_problem();
    });

    set_busy(true);
    cap_status->setText("⏺ Capturando...");
    cap_status->setStyleSheet("color: #E74C3C;");
}

void CaptureTab::_stop_capture() {
    if (session_) session_->stop();
    if (capture_job_) capture_job_->cancel();
    // A file read says how far it got once its job has ended.
    if (file_job_) file_job_->cancel();
    set_busy(false);
    cap_status->setText("Detenido.");
    cap_status->setStyleSheet("");
    show_file_problem();
}

void CaptureTab::show_file_problem() {
    if (!session_ || file_stats_) return;
    const auto problem = session_->file_problem();
    if (!problem) return;
    // Said once, over the line it qualifies; the capture itself goes on.
    const QString capturing = "⏺ Capturando...", stopped = "Detenido.";
    const QString now = cap_status->text();
    if (now != capturing && now != stopped) return;
    cap_status->setText(now + " ⚠ " + qs(*problem));
    cap_status->setStyleSheet("color: #E67E22;");
}

void CaptureTab::set_busy(bool busy) {
    start_cap_btn->setEnabled(!busy);
    stop_cap_btn->setEnabled(busy);
    open_btn->setEnabled(!busy);
    save_to_btn->setEnabled(!busy);
    save_to_clear_btn->setEnabled(!busy);
    // What is saved is the last capture of this tab, not a file read since.
    save_btn->setEnabled(!busy && session_ && !file_stats_);
}

void CaptureTab::_clear() {
    pkt_table->setRowCount(0);
    held_.clear();
}

void CaptureTab::show_interface_column(bool shown) {
    pkt_table->setColumnHidden(kIfaceColumn, !shown);
}

void CaptureTab::set_output_path(const QString& path) {
    output_path_ = path;
    save_to_label->setText(path.isEmpty() ? QString() : "→ " + file_name(path));
    save_to_label->setToolTip(path);
    save_to_clear_btn->setVisible(!path.isEmpty());
}

void CaptureTab::_choose_output() {
    const QString path = QFileDialog::getSaveFileName(
        this, "Guardar las capturas en",
        output_path_.isEmpty() ? QString("captura.pcap") : output_path_,
        "Captura pcap (*.pcap);;Captura pcapng (*.pcapng);;Todos los archivos (*)");
    if (!path.isEmpty()) set_output_path(path);
}

bool CaptureTab::files_can_be_opened() {
    const auto missing = cap::capture_files_missing();
    if (!missing) return true;
    cap_status->setText("⚠ " + qs(*missing));
    cap_status->setStyleSheet("color: #E67E22;");
    return false;
}

void CaptureTab::_save_capture_dialog() {
    // A copy keeps the format the capture was written in.
    const auto file = session_ ? session_->capture_file() : std::nullopt;
    const bool pcapng =
        file && QString::fromStdString(*file).endsWith(".pcapng", Qt::CaseInsensitive);
    const QString path = QFileDialog::getSaveFileName(
        this, "Guardar captura", pcapng ? "captura.pcapng" : "captura.pcap",
        QString(pcapng ? "Captura pcapng (*.pcapng)" : "Captura pcap (*.pcap)") +
            ";;Todos los archivos (*)");
    if (!path.isEmpty()) save_capture(path);
}

void CaptureTab::save_capture(const QString& path) {
    if (!session_ || save_job_ || (capture_job_ && capture_job_->running())) return;
    const auto session = session_;
    // What the file holds, which a full disk may have cut short of the count.
    const long long packets = (long long)session->saved_frames();
    const long long captured = stat_of(session->get_stats(), "total");
    const QString saved_text =
        packets < captured
            ? QString(
                  "Captura guardada en %1: %2 de %3 paquetes (el archivo de captura dejó de "
                  "crecer).")
                  .arg(path)
                  .arg(packets)
                  .arg(captured)
            : QString("Captura guardada en %1: %2 paquetes.").arg(path).arg(packets);
    save_btn->setEnabled(false);
    cap_status->setText("Guardando captura en " + path + "...");
    cap_status->setStyleSheet("");
    // Copying a long capture takes time: never on the window's thread.
    save_job_ = launch(this, [this, session, path, saved_text](JobControl& c) {
        const core::Status saved = session->save_capture(path.toStdString());
        c.post([this, saved_text, error = saved ? qs(saved->text) : QString()] {
            if (error.isEmpty()) {
                cap_status->setText(saved_text);
                cap_status->setStyleSheet("");
            } else {
                cap_status->setText("⚠ " + error);
                cap_status->setStyleSheet("color: #E74C3C;");
            }
        });
    });
    connect(save_job_, &Job::finished, this, [this](JobEnd end, const QString& error) {
        if (end == JobEnd::Failed) {
            cap_status->setText("⚠ " + error);
            cap_status->setStyleSheet("color: #E74C3C;");
        }
        set_busy(false);
    });
}

void CaptureTab::_open_capture_dialog() {
    // Said before the user picks a file, and before the table is touched.
    if (!files_can_be_opened()) return;
    const QString path =
        QFileDialog::getOpenFileName(this, "Abrir captura", QString(),
                                     "Capturas (*.pcap *.pcapng *.cap);;Todos los archivos (*)");
    if (!path.isEmpty()) open_capture(path);
}

void CaptureTab::open_capture(const QString& path) {
    if (file_job_ || (capture_job_ && capture_job_->running())) return;
    if (!files_can_be_opened()) return;
    pkt_table->setRowCount(0);
    held_.clear();
    pkt_detail->clear();
    file_stats_ = cap::Stats{};
    file_error_.reset();
    file_filter_ = filter_edit->text().trimmed();
    file_frames_ = 0;
    show_interface_column(false);
    show_stats(*file_stats_);
    set_busy(true);
    cap_status->setText("📂 Leyendo " + file_name(path) + "...");
    cap_status->setStyleSheet("");

    auto queue = std::make_shared<RecordQueue>();
    const std::string filter = filter_edit->text().trimmed().toStdString();
    file_job_ = launch(this, [this, queue, path, filter](JobControl& c) {
        queue->set_wake([&c, this, queue] { c.post([this, queue] { drain_file(queue); }); });
        auto result = cap::read_capture_file(
            path.toStdString(), filter, [&queue](const cap::CaptureRecord& r) { queue->push(r); },
            c.cancel_flag(),
            [&c](uint64_t done, uint64_t total) { c.progress(qint64(done), qint64(total)); });
        queue->set_wake(nullptr);
        c.post([this, queue, result] {
            drain_file(queue);
            file_stats_ = result.stats;
            file_error_ = result.error;
            file_frames_ = result.frames_in_file;
            show_stats(result.stats);
        });
    });
    connect(file_job_, &Job::progress, this, [this, path](qint64 done, qint64 total) {
        cap_status->setText(
            QString("📂 Leyendo %1: %2 / %3 bytes").arg(file_name(path)).arg(done).arg(total));
    });
    connect(file_job_, &Job::finished, this, [this, path](JobEnd end, const QString& error) {
        file_read_finished(end, error, path);
    });
}

QString CaptureTab::filter_note() const {
    if (file_filter_.isEmpty()) return {};
    const long long packets = file_stats_ ? stat_of(*file_stats_, "total") : 0;
    return QString("Filtro aplicado: %1 (%2 de %3 paquetes)")
        .arg(file_filter_)
        .arg(packets)
        .arg(file_frames_);
}

void CaptureTab::file_read_finished(JobEnd end, const QString& error, const QString& path) {
    set_busy(false);
    const long long packets = file_stats_ ? stat_of(*file_stats_, "total") : 0;
    // A filter left in the box thins out the file: never silently.
    const QString note = filter_note();
    const QString and_note = note.isEmpty() ? QString() : " " + note;
    if (end == JobEnd::Failed) {
        cap_status->setText("⚠ " + error);
        cap_status->setStyleSheet("color: #E74C3C;");
    } else if (file_error_) {
        // What was read before the damage is real and stays on screen.
        cap_status->setText(
            QString("⚠ %1 (%2 paquetes leídos)").arg(qs(*file_error_)).arg(packets) + and_note);
        cap_status->setStyleSheet("color: #E74C3C;");
    } else if (end == JobEnd::Cancelled) {
        cap_status->setText(QString("Lectura de %1 detenida por el usuario: %2 paquetes leídos.")
                                .arg(file_name(path))
                                .arg(packets) +
                            and_note);
        cap_status->setStyleSheet("");
    } else if (!note.isEmpty()) {
        cap_status->setText(QString("Captura %1 leída. %2").arg(file_name(path), note));
        cap_status->setStyleSheet("");
    } else {
        cap_status->setText(
            QString("Captura %1 leída: %2 paquetes.").arg(file_name(path)).arg(packets));
        cap_status->setStyleSheet("");
    }
}

void CaptureTab::drain_file(const std::shared_ptr<RecordQueue>& queue) {
    constexpr size_t kRowsPerTurn = 100;
    auto records = queue->take(kRowsPerTurn);
    if (records.size() == kRowsPerTurn)
        QTimer::singleShot(0, this, [this, queue] { drain_file(queue); });
    for (const auto& r : records)
        // A file of every interface names them: show them.
        if (auto* p = std::get_if<cap::PacketInfo>(&r); p && !p->iface.empty())
            show_interface_column(true);
    on_packets(records);
}

void CaptureTab::_set_paused(bool paused) {
    paused_ = paused;
    if (pause_btn->isChecked() != paused) pause_btn->setChecked(paused);
    pause_btn->setText(paused ? "▶ Reanudar" : "⏸ Pausar vista");
    if (paused) return;
    const std::deque<cap::PacketInfo> held = std::move(held_);
    held_.clear();
    std::vector<const cap::PacketInfo*> packets;
    for (const auto& p : held) packets.push_back(&p);
    add_rows(std::move(packets));
}

void CaptureTab::drain(const std::shared_ptr<CaptureSession>& session) {
    // A few dozen rows per turn keep the window turning under a flood, also
    // on a busy machine once the full table drops a row for each new one; the
    // rest waits for the next turn (the queue keeps only the newest anyway).
    constexpr size_t kRowsPerTurn = 50;
    auto records = session->queue.take(kRowsPerTurn);
    if (records.size() == kRowsPerTurn)
        QTimer::singleShot(0, this, [this, session] { drain(session); });
    // A capture that was replaced or stopped still hands over its last rows,
    // but its failure no longer speaks for the buttons or the status line.
    if (session != session_ || session->stopped())
        std::erase_if(records, [](const cap::CaptureRecord& r) {
            return std::holds_alternative<cap::ErrorNotice>(r);
        });
    on_packets(records);
}

void CaptureTab::capture_failed(const QString& error) {
    // The capture has ended: back to idle, with the reason in red.
    if (session_) session_->stop();
    if (capture_job_) capture_job_->cancel();
    set_busy(false);
    cap_status->setText("⚠ " + error);
    cap_status->setStyleSheet("color: #E74C3C;");
}

void CaptureTab::on_packets(const std::vector<cap::CaptureRecord>& records) {
    std::vector<const cap::PacketInfo*> packets;
    for (const auto& r : records) {
        if (auto* error = std::get_if<cap::ErrorNotice>(&r))
            capture_failed(qs(error->error));
        else
            packets.push_back(&std::get<cap::PacketInfo>(r));
    }
    if (packets.empty()) return;
    if (paused_) {
        // The table stays still; the newest records wait for the resume.
        for (const cap::PacketInfo* p : packets) held_.push_back(*p);
        while (held_.size() > size_t(kMaxRows)) held_.pop_front();
        return;
    }
    add_rows(std::move(packets));
}

void CaptureTab::add_rows(std::vector<const cap::PacketInfo*> packets) {
    if (packets.empty()) return;
    // Rows that would scroll out of the table at once are never made.
    if (packets.size() > size_t(kMaxRows)) packets.erase(packets.begin(), packets.end() - kMaxRows);
    int overflow = pkt_table->rowCount() + int(packets.size()) - kMaxRows;
    auto* header = pkt_table->horizontalHeader();
    // Re-enabling sorting re-sorts every row: only worth it when a column is chosen.
    bool sorted = header->sortIndicatorSection() >= 0 && pkt_table->isSortingEnabled();
    if (sorted) pkt_table->setSortingEnabled(false);
    pkt_table->setUpdatesEnabled(false);
    const int stretched = header->logicalIndex(header->count() - 1);
    for (int c = 0; c < pkt_table->columnCount(); ++c)
        if (c != stretched) header->setSectionResizeMode(c, QHeaderView::Interactive);
    if (overflow > 0) pkt_table->model()->removeRows(0, std::min(overflow, pkt_table->rowCount()));
    for (const cap::PacketInfo* p : packets) {
        int row = pkt_table->rowCount();
        pkt_table->insertRow(row);
        auto* time = new SortItem(qs(p->time));
        time->setData(Qt::UserRole, QVariant::fromValue(*p));
        pkt_table->setItem(row, 0, time);
        pkt_table->setItem(row, 1, new SortItem(qs(p->src_ip)));
        pkt_table->setItem(row, 2, new SortItem(qs(p->dst_ip)));
        auto* proto = new SortItem(qs(p->proto));
        proto->setForeground(QColor(proto_color(qs(p->proto))));
        pkt_table->setItem(row, 3, proto);
        pkt_table->setItem(row, 4, new SortItem(port_cell(p->src_port)));
        pkt_table->setItem(row, 5, new SortItem(port_cell(p->dst_port)));
        pkt_table->setItem(row, 6, new SortItem(QString::number(p->length)));
        pkt_table->setItem(row, 7, new SortItem(qs(p->info)));
        pkt_table->setItem(row, kIfaceColumn, new SortItem(qs(p->iface)));
    }
    for (int c = 0; c < pkt_table->columnCount(); ++c)
        if (c != stretched) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    pkt_table->setUpdatesEnabled(true);
    if (sorted || !pkt_table->isSortingEnabled()) pkt_table->setSortingEnabled(true);
    pkt_table->scrollToBottom();
}

void CaptureTab::_show_detail() {
    auto rows = pkt_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    QTableWidgetItem* cell = pkt_table->item(rows.first().row(), 0);
    if (!cell) return;
    QVariant data = cell->data(Qt::UserRole);
    if (!data.canConvert<cap::PacketInfo>()) return;
    const auto p = data.value<cap::PacketInfo>();
    QStringList lines = {
        "Tiempo:      " + qs(p.time),
        "MAC Origen:  " + qs(p.src_mac),
        "MAC Destino: " + qs(p.dst_mac),
        QString("IP Origen:   %1:%2").arg(qs(p.src_ip)).arg(p.src_port),
        QString("IP Destino:  %1:%2").arg(qs(p.dst_ip)).arg(p.dst_port),
        "Protocolo:   " + qs(p.proto),
        QString("Longitud:    %1 bytes").arg(p.length),
        "Info:        " + qs(p.info),
        "Raw (hex):   " + qs(p.raw),
    };
    pkt_detail->setPlainText(lines.join("\n"));
}

void CaptureTab::_update_stats() {
    if (file_stats_) return show_stats(*file_stats_);
    if (!session_) return;
    show_stats(session_->get_stats());
    show_file_problem();
}

void CaptureTab::show_stats(const cap::Stats& stats) {
    for (const char* key : kStatKeys) {
        QString label = QString(key) == "icmp_errors" ? "ICMP Err" : key;
        stat_labels[key]->setText(QString("%1: %2").arg(label).arg(stat_of(stats, key)));
    }
}

void CaptureTab::_start_promisc() {
    QString network = promisc_net_edit->text().trimmed();
    if (network.isEmpty() || promisc_job_) return;
    std::optional<std::string> iface;
    int index = promisc_iface_combo->currentIndex();
    if (index >= 1 && size_t(index - 1) < _promisc_ifaces.size())
        iface = _promisc_ifaces[size_t(index - 1)].name;

    promisc_log->clear();
    suspected_list->clear();
    promisc_error_.clear();
    promisc_suspects_.clear();
    promisc_probed_ = 0;
    promisc_total_ = 0;
    promisc_status->setText("Sondeando " + network + "...");
    promisc_status->setStyleSheet("");
    promisc_progress->setRange(0, 0);
    promisc_progress->show();
    promisc_start_btn->setEnabled(false);
    promisc_stop_btn->setEnabled(true);

    promisc_job_ = launch(this, [this, network, iface](JobControl& c) {
        DetectionSink sink;
        sink.event = [&c, this](const QString& event, const QString& ip, const QVariant& extra) {
            c.post([this, event, ip, extra] { _promisc_event(event, ip, extra); });
        };
        sink.progress = [&c](qint64 done, qint64 total) { c.progress(done, total); };
        QStringList suspects = run_detection(network, iface, c.cancel_flag(), sink);
        c.post([this, suspects] { promisc_suspects_ = suspects; });
    });
    connect(promisc_job_, &Job::progress, this, [this](qint64 done, qint64 total, const QString&) {
        promisc_probed_ = done;
        promisc_total_ = total;
        promisc_progress->setRange(0, int(total));
        promisc_progress->setValue(int(done));
    });
    connect(promisc_job_, &Job::finished, this, &CaptureTab::promisc_finished);
}

void CaptureTab::_stop_promisc() {
    if (promisc_job_) promisc_job_->cancel();
    promisc_stop_btn->setEnabled(false);
}

void CaptureTab::promisc_finished(JobEnd end, const QString& error) {
    promisc_stop_btn->setEnabled(false);
    if (end == JobEnd::Failed && promisc_error_.isEmpty())
        _promisc_event("error", "0.0.0.0", error);
    if (end == JobEnd::Cancelled && promisc_error_.isEmpty())
        _promisc_stopped(promisc_suspects_, promisc_probed_, promisc_total_);
    else
        _promisc_done(promisc_suspects_);
}

void CaptureTab::log_line(const QString& text, const QString& color) {
    auto* item = new QListWidgetItem(text);
    if (!color.isEmpty()) item->setForeground(QColor(color));
    promisc_log->addItem(item);
}

void CaptureTab::_promisc_event(const QString& event, const QString& ip, const QVariant& extra) {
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
        promisc_status->setText(
            QString("Sondeando por %1 (origen %2)...").arg(extra.toString(), ip));
    } else if (event == "error") {
        // The detection ends with it: it is the final word, shown in red.
        promisc_error_ = extra.toString();
        log_line("  ✗ Error: " + promisc_error_, "#E74C3C");
        promisc_status->setText("✗ " + promisc_error_);
        promisc_status->setStyleSheet("color: #E74C3C;");
    }
    promisc_log->scrollToBottom();
}

void CaptureTab::show_suspects(const QStringList& suspects) {
    promisc_progress->hide();
    promisc_start_btn->setEnabled(true);
    promisc_stop_btn->setEnabled(false);
    suspected_list->clear();
    for (const QString& ip : suspects) {
        auto* item =
            new QListWidgetItem(QString("  ⚠ %1  — posible modo promiscuo/monitor").arg(ip));
        item->setForeground(QColor("#E74C3C"));
        suspected_list->addItem(item);
    }
}

void CaptureTab::_promisc_stopped(const QStringList& suspects, qint64 probed, qint64 total) {
    // What was heard is real; the addresses not probed prove nothing.
    show_suspects(suspects);
    const QString text = QString(
                             "Detenido por el usuario: %1 / %2 direcciones sondeadas, %3 "
                             "host(s) sospechoso(s).")
                             .arg(probed)
                             .arg(total)
                             .arg(suspects.size());
    promisc_status->setText(text);
    promisc_status->setStyleSheet("");
    log_line("─── " + text + " ───");
    promisc_log->scrollToBottom();
}

void CaptureTab::_promisc_done(const QStringList& suspects) {
    show_suspects(suspects);
    if (!promisc_error_.isEmpty()) {
        // Whatever was heard before the failure is real; an absence proves nothing.
        log_line("─── Detección interrumpida por un error. ───", "#E74C3C");
        return;
    }
    promisc_status->setText(
        QString("Análisis completo. %1 host(s) sospechoso(s).").arg(suspects.size()));
    promisc_status->setStyleSheet("");
    if (suspects.isEmpty()) {
        auto* item = new QListWidgetItem("  ✓ No se detectaron hosts en modo promiscuo");
        item->setForeground(QColor("#27AE60"));
        suspected_list->addItem(item);
    }
    log_line(QString("─── Análisis completo. %1 host(s) sospechoso(s). ───").arg(suspects.size()));
}

void CaptureTab::_block_promisc_ip() {
    QListWidgetItem* item = suspected_list->currentItem();
    if (!item) return;
    static const QRegularExpression address(R"(\d+\.\d+\.\d+\.\d+)");
    auto match = address.match(item->text());
    if (!match.hasMatch()) return;
    const QString ip = match.captured(0);
    if (block_job_ ||
        !confirm(this, "Firewall", QString("¿Bloquear %1 en el firewall?").arg(ip), true))
        return;
    block_promisc_btn->setEnabled(false);
    // netsh may take seconds: never on the window's thread.
    block_job_ = launch(this, [this, ip](JobControl& c) {
        auto result = core::firewall::block_ip(ip.toStdString());
        c.post([this, message = qs(result.message)] {
            QMessageBox::information(this, "Firewall", message);
        });
    });
    connect(block_job_, &Job::finished, this, [this](JobEnd end, const QString& error) {
        block_promisc_btn->setEnabled(true);
        if (end == JobEnd::Failed) QMessageBox::warning(this, "Firewall", error);
    });
}

}  // namespace ui
