#include "ui/capture_pane.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/file_dialogs.h"
#include "ui/helpers.h"
#include "ui/startup.h"
#include "ui/status_line.h"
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

QString proto_color(const QString& proto) {
    static const QMap<QString, QString> colors = {{"TCP", "#3498DB"},
                                                  {"UDP", "#27AE60"},
                                                  {"ICMP", "#E67E22"},
                                                  {"IP", "#95A5A6"},
                                                  {"ARP", "#9B59B6"}};
    return colors.value(proto, "#AAAAAA");
}

CapturePane::CapturePane(const std::vector<core::InterfaceInfo>& ifaces, QWidget* parent)
    : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->addLayout(make_capture_row(ifaces));
    v->addLayout(make_action_row());
    v->addLayout(make_file_row());
    v->addWidget(make_status_line());
    if (QLabel* hint = make_driver_hint()) v->addWidget(hint);
    // The table takes the height the window has to spare: no empty band.
    v->addWidget(make_packet_table(), 1);
    v->addWidget(make_detail());
    v->addWidget(make_stats_box());
    connect_controls();

    stats_timer_ = new QTimer(this);
    stats_timer_->setInterval(1000);
    connect(stats_timer_, &QTimer::timeout, this, &CapturePane::_update_stats);
    stats_timer_->start();
}

CapturePane::~CapturePane() {
    // The jobs end on their own threads within a fraction of a second, each
    // joining its engine's thread; the window's close waits for them.
    if (session_) session_->stop();
    for (Job* job : {capture_job_.data(), file_job_.data(), save_job_.data()})
        if (job) job->cancel();
}

QHBoxLayout* CapturePane::make_capture_row(const std::vector<core::InterfaceInfo>& ifaces) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Interfaz:"));
    iface_combo_ = new QComboBox;
    iface_combo_->setObjectName("iface_combo");
    iface_combo_->setMinimumWidth(160);
    iface_combo_->addItem("(todas)");
    for (const auto& i : ifaces) iface_combo_->addItem(iface_item(i), qs(i.name));
    row->addWidget(iface_combo_);
    row->addWidget(new QLabel("Filtro:"));
    filter_edit_ = new QLineEdit;
    filter_edit_->setObjectName("filter_edit");
    filter_edit_->setPlaceholderText("BPF filter (ej: tcp port 80, icmp, udp)");
    // Room for a filter of a few words, whatever else the row holds.
    filter_edit_->setMinimumWidth(180);
    row->addWidget(filter_edit_, 1);
    save_to_btn_ = named_button("Guardar en…", "capture_save_to");
    save_to_btn_->setToolTip("Archivo donde las próximas capturas guardan cada paquete");
    // A long path is cut in its middle, so that its file name stays seen and
    // the controls around it keep their room.
    save_to_label_ = new ElidedLabel(nullptr, Qt::ElideMiddle);
    save_to_label_->setObjectName("capture_save_path");
    save_to_label_->setStyleSheet("color: #95A5A6;");
    save_to_clear_btn_ = named_button("✕", "capture_save_to_clear");
    save_to_clear_btn_->setToolTip("No guardar las próximas capturas en un archivo");
    save_to_clear_btn_->hide();
    start_btn_ = named_button("▶ Capturar", "start_cap_btn");
    stop_btn_ = named_button("⏹ Detener", "stop_cap_btn");
    stop_btn_->setEnabled(false);
    clear_btn_ = named_button("🗑 Limpiar", "clear_btn");
    return row;
}

// The interface and the filter keep the row above to themselves, so that
// nothing overlaps at the smallest window.
QHBoxLayout* CapturePane::make_action_row() {
    auto* row = new QHBoxLayout;
    row->addWidget(start_btn_);
    row->addWidget(stop_btn_);
    pause_btn_ = named_button("⏸ Pausar vista", "capture_pause");
    pause_btn_->setCheckable(true);
    pause_btn_->setToolTip("Detiene la tabla; la captura y los contadores siguen");
    row->addWidget(clear_btn_);
    row->addWidget(pause_btn_);
    row->addStretch();
    return row;
}

QHBoxLayout* CapturePane::make_file_row() {
    auto* row = new QHBoxLayout;
    open_btn_ = named_button("Abrir captura…", "capture_open");
    save_btn_ = named_button("Guardar captura…", "capture_save");
    save_btn_->setEnabled(false);  // nothing captured yet
    // The file the next captures go to sits with the other files, right
    // after them, where a long name has room.
    row->addWidget(open_btn_);
    row->addWidget(save_btn_);
    row->addWidget(save_to_btn_);
    row->addWidget(save_to_label_, 1);
    row->addWidget(save_to_clear_btn_);
    return row;
}

StatusLine* CapturePane::make_status_line() {
    status_ = new StatusLine("cap_status", "Listo.");
    // One line: a long file name must not push the table down.
    status_->setWordWrap(false);
    if (!cap::PACKET_DRIVER_AVAILABLE) {
#ifdef _WIN32
        filter_edit_->setPlaceholderText("BPF no disponible sin Npcap (raw socket activo)");
        status_->show(cap::packet_driver_absence() == cap::PacketDriverAbsence::service_stopped
                          ? "⚠ Servicio de Npcap detenido — usando raw socket (Admin requerido)."
                          : "⚠ Npcap no instalado — usando raw socket (Admin requerido).",
                      Tone::warning);
#else
        filter_edit_->setPlaceholderText("BPF no disponible sin libpcap (raw socket activo)");
        status_->show("⚠ libpcap no disponible — usando raw socket (requiere root).",
                      Tone::warning);
#endif
        filter_edit_->setEnabled(false);
    }
    return status_;
}

// What to install (or start) for the packet facility, while it is missing:
// the status line above changes with every action, this line stays.
QLabel* CapturePane::make_driver_hint() {
    const QString line = packet_facility_line(cap::packet_driver_absence());
    if (line.isEmpty()) return nullptr;
    auto* hint = new QLabel(line);
    hint->setObjectName("capture_driver_hint");
    hint->setWordWrap(true);
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hint->setStyleSheet("color: #95A5A6;");
    return hint;
}

QTableWidget* CapturePane::make_packet_table() {
    table_ = new QTableWidget(0, int(CAP_HEADERS.size()) + 1);
    table_->setObjectName("pkt_table");
    table_->setHorizontalHeaderLabels(CAP_HEADERS + QStringList{"Interfaz"});
    auto* header = table_->horizontalHeader();
    // Last in the model, so every other column keeps its place; shown right
    // after the time.
    header->moveSection(kIfaceColumn, 1);
    table_->setColumnHidden(kIfaceColumn, true);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    // Columns fit what is on screen: measuring a thousand rows per new
    // packet would stall the window under load.
    header->setResizeContentsPrecision(0);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->hide();  // no row numbers, as in every table
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // No sort column until the user clicks one: rows keep their arrival order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    install_table_menu(table_, "paquetes");
    return table_;
}

QTextEdit* CapturePane::make_detail() {
    detail_ = new QTextEdit;
    detail_->setObjectName("pkt_detail");
    detail_->setReadOnly(true);
    // The columns of the detail line up only in a fixed-pitch font; the
    // property tells the window's style sheet to leave it so.
    const QFont mono = monospace_font(9);
    detail_->setFont(mono);
    detail_->setProperty("mono", true);
    detail_->setLineWrapMode(QTextEdit::NoWrap);
    // Nine lines of detail, and no more.
    detail_->setFixedHeight(QFontMetrics(mono).lineSpacing() * 9 + 12);
    return detail_;
}

QGroupBox* CapturePane::make_stats_box() {
    auto* stats = new QGroupBox("Estadísticas de captura");
    auto* h = new QHBoxLayout(stats);
    for (const char* key : kStatKeys) {
        auto* label = new QLabel(QString("%1: 0").arg(key));
        label->setObjectName(QString("stat_%1").arg(key));
        label->setStyleSheet("font-weight: bold; padding: 0 8px;");
        stat_labels_[key] = label;
        h->addWidget(label);
    }
    h->addStretch();
    return stats;
}

void CapturePane::connect_controls() {
    connect(start_btn_, &QPushButton::clicked, this, &CapturePane::_start_capture);
    enter_runs(filter_edit_, start_btn_);
    connect(stop_btn_, &QPushButton::clicked, this, &CapturePane::_stop_capture);
    connect(clear_btn_, &QPushButton::clicked, this, &CapturePane::_clear);
    connect(save_to_btn_, &QPushButton::clicked, this, &CapturePane::_choose_output);
    connect(save_to_clear_btn_, &QPushButton::clicked, this, [this] { set_output_path({}); });
    connect(open_btn_, &QPushButton::clicked, this, &CapturePane::_open_capture_dialog);
    connect(save_btn_, &QPushButton::clicked, this, &CapturePane::_save_capture_dialog);
    connect(pause_btn_, &QPushButton::toggled, this, &CapturePane::_set_paused);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &CapturePane::_show_detail);
}

void CapturePane::_start_capture() {
    // The item carries its interface's name; "(todas)" none.
    std::optional<std::string> iface;
    if (const QString name = iface_combo_->currentData().toString(); !name.isEmpty())
        iface = name.toStdString();

    // A capture that was never stopped ends here; its job joins its engine.
    if (session_) session_->stop();
    if (capture_job_) capture_job_->cancel();
    auto session = std::make_shared<CaptureSession>();
    session->iface = iface;
    session->bpf_filter = filter_edit_->text().trimmed().toStdString();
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
    status_->show("⏺ Capturando...", Tone::live);
}

void CapturePane::_stop_capture() {
    if (session_) session_->stop();
    if (capture_job_) capture_job_->cancel();
    // A file read says how far it got once its job has ended.
    if (file_job_) file_job_->cancel();
    set_busy(false);
    status_->show("Detenido.");
    show_file_problem();
}

void CapturePane::show_file_problem() {
    if (!session_ || file_stats_) return;
    const auto problem = session_->file_problem();
    if (!problem) return;
    // Said once, over the line it qualifies; the capture itself goes on.
    const QString capturing = "⏺ Capturando...", stopped = "Detenido.";
    const QString now = status_->text();
    if (now != capturing && now != stopped) return;
    status_->show(now + " ⚠ " + qs(*problem), Tone::warning);
}

void CapturePane::set_busy(bool busy) {
    start_btn_->setEnabled(!busy);
    stop_btn_->setEnabled(busy);
    open_btn_->setEnabled(!busy);
    save_to_btn_->setEnabled(!busy);
    save_to_clear_btn_->setEnabled(!busy);
    // What is saved is the last capture of this tab, not a file read since.
    save_btn_->setEnabled(!busy && session_ && !file_stats_);
}

void CapturePane::_clear() {
    table_->setRowCount(0);
    held_.clear();
}

void CapturePane::show_interface_column(bool shown) {
    table_->setColumnHidden(kIfaceColumn, !shown);
}

void CapturePane::set_output_path(const QString& path) {
    output_path_ = path;
    save_to_label_->set_full_text(path.isEmpty() ? QString() : "→ " + file_name(path));
    save_to_label_->setToolTip(path);
    save_to_clear_btn_->setVisible(!path.isEmpty());
}

void CapturePane::_choose_output() {
    const QString path =
        ask_save_file(this, FileKind::capture, "Guardar las capturas en",
                      output_path_.isEmpty() ? QString("captura.pcap") : output_path_,
                      "Captura pcap (*.pcap);;Captura pcapng (*.pcapng);;Todos los archivos (*)");
    if (!path.isEmpty()) set_output_path(path);
}

bool CapturePane::files_can_be_opened() {
    const auto missing = cap::capture_files_missing();
    if (!missing) return true;
    status_->show("⚠ " + qs(*missing), Tone::warning);
    return false;
}

void CapturePane::_save_capture_dialog() {
    // A copy keeps the format the capture was written in.
    const auto file = session_ ? session_->capture_file() : std::nullopt;
    const bool pcapng =
        file && QString::fromStdString(*file).endsWith(".pcapng", Qt::CaseInsensitive);
    const QString path = ask_save_file(
        this, FileKind::capture, "Guardar captura", pcapng ? "captura.pcapng" : "captura.pcap",
        QString(pcapng ? "Captura pcapng (*.pcapng)" : "Captura pcap (*.pcap)") +
            ";;Todos los archivos (*)");
    if (!path.isEmpty()) save_capture(path);
}

void CapturePane::save_capture(const QString& path) {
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
    save_btn_->setEnabled(false);
    status_->show("Guardando captura en " + path + "...");
    // Copying a long capture takes time: never on the window's thread.
    save_job_ = launch(this, [this, session, path, saved_text](JobControl& c) {
        const core::Status saved = session->save_capture(path.toStdString());
        c.post([this, saved_text, error = saved ? qs(saved->text) : QString()] {
            if (error.isEmpty()) {
                status_->show(saved_text);
            } else {
                status_->show("⚠ " + error, Tone::error);
            }
        });
    });
    connect(save_job_, &Job::finished, this, [this](JobEnd end, const QString& error) {
        if (end == JobEnd::Failed) {
            status_->show("⚠ " + error, Tone::error);
        }
        set_busy(false);
    });
}

void CapturePane::_open_capture_dialog() {
    // Said before the user picks a file, and before the table is touched.
    if (!files_can_be_opened()) return;
    const QString path = ask_open_file(this, FileKind::capture, "Abrir captura",
                                       "Capturas (*.pcap *.pcapng *.cap);;Todos los archivos (*)");
    if (!path.isEmpty()) open_capture(path);
}

void CapturePane::open_capture(const QString& path) {
    if (file_job_ || (capture_job_ && capture_job_->running())) return;
    if (!files_can_be_opened()) return;
    table_->setRowCount(0);
    held_.clear();
    detail_->clear();
    file_stats_ = cap::Stats{};
    file_error_.reset();
    file_filter_ = filter_edit_->text().trimmed();
    file_frames_ = 0;
    show_interface_column(false);
    show_stats(*file_stats_);
    set_busy(true);
    status_->show("📂 Leyendo " + file_name(path) + "...");

    auto queue = std::make_shared<RecordQueue>();
    const std::string filter = filter_edit_->text().trimmed().toStdString();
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
        status_->show(
            QString("📂 Leyendo %1: %2 / %3 bytes").arg(file_name(path)).arg(done).arg(total));
    });
    connect(file_job_, &Job::finished, this, [this, path](JobEnd end, const QString& error) {
        file_read_finished(end, error, path);
    });
}

QString CapturePane::filter_note() const {
    if (file_filter_.isEmpty()) return {};
    const long long packets = file_stats_ ? stat_of(*file_stats_, "total") : 0;
    return QString("Filtro aplicado: %1 (%2 de %3 paquetes)")
        .arg(file_filter_)
        .arg(packets)
        .arg(file_frames_);
}

void CapturePane::file_read_finished(JobEnd end, const QString& error, const QString& path) {
    set_busy(false);
    const long long packets = file_stats_ ? stat_of(*file_stats_, "total") : 0;
    // A filter left in the box thins out the file: never silently.
    const QString note = filter_note();
    const QString and_note = note.isEmpty() ? QString() : " " + note;
    if (end == JobEnd::Failed) {
        status_->show("⚠ " + error, Tone::error);
    } else if (file_error_) {
        // What was read before the damage is real and stays on screen.
        status_->show(
            QString("⚠ %1 (%2 paquetes leídos)").arg(qs(*file_error_)).arg(packets) + and_note,
            Tone::error);
    } else if (end == JobEnd::Cancelled) {
        status_->show(QString("Lectura de %1 detenida por el usuario: %2 paquetes leídos.")
                          .arg(file_name(path))
                          .arg(packets) +
                      and_note);
    } else if (!note.isEmpty()) {
        status_->show(QString("Captura %1 leída. %2").arg(file_name(path), note));
    } else {
        status_->show(QString("Captura %1 leída: %2 paquetes.").arg(file_name(path)).arg(packets));
    }
}

void CapturePane::drain_file(const std::shared_ptr<RecordQueue>& queue) {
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

void CapturePane::_set_paused(bool paused) {
    paused_ = paused;
    if (pause_btn_->isChecked() != paused) pause_btn_->setChecked(paused);
    pause_btn_->setText(paused ? "▶ Reanudar" : "⏸ Pausar vista");
    if (paused) return;
    const std::deque<cap::PacketInfo> held = std::move(held_);
    held_.clear();
    std::vector<const cap::PacketInfo*> packets;
    for (const auto& p : held) packets.push_back(&p);
    add_rows(std::move(packets));
}

void CapturePane::drain(const std::shared_ptr<CaptureSession>& session) {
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

void CapturePane::capture_failed(const QString& error) {
    // The capture has ended: back to idle, with the reason in red.
    if (session_) session_->stop();
    if (capture_job_) capture_job_->cancel();
    set_busy(false);
    status_->show("⚠ " + error, Tone::error);
}

void CapturePane::on_packets(const std::vector<cap::CaptureRecord>& records) {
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

void CapturePane::add_rows(std::vector<const cap::PacketInfo*> packets) {
    if (packets.empty()) return;
    // Rows that would scroll out of the table at once are never made.
    if (packets.size() > size_t(kMaxRows)) packets.erase(packets.begin(), packets.end() - kMaxRows);
    int overflow = table_->rowCount() + int(packets.size()) - kMaxRows;
    auto* header = table_->horizontalHeader();
    // Re-enabling sorting re-sorts every row: only worth it when a column is chosen.
    bool sorted = header->sortIndicatorSection() >= 0 && table_->isSortingEnabled();
    if (sorted) table_->setSortingEnabled(false);
    table_->setUpdatesEnabled(false);
    const int stretched = header->logicalIndex(header->count() - 1);
    for (int c = 0; c < table_->columnCount(); ++c)
        if (c != stretched) header->setSectionResizeMode(c, QHeaderView::Interactive);
    if (overflow > 0) table_->model()->removeRows(0, std::min(overflow, table_->rowCount()));
    for (const cap::PacketInfo* p : packets) {
        int row = table_->rowCount();
        table_->insertRow(row);
        auto* time = new SortItem(qs(p->time));
        time->setData(Qt::UserRole, QVariant::fromValue(*p));
        table_->setItem(row, 0, time);
        table_->setItem(row, 1, new SortItem(qs(p->src_ip)));
        table_->setItem(row, 2, new SortItem(qs(p->dst_ip)));
        auto* proto = new SortItem(qs(p->proto));
        proto->setForeground(QColor(proto_color(qs(p->proto))));
        table_->setItem(row, 3, proto);
        table_->setItem(row, 4, new SortItem(port_cell(p->src_port)));
        table_->setItem(row, 5, new SortItem(port_cell(p->dst_port)));
        table_->setItem(row, 6, new SortItem(QString::number(p->length)));
        table_->setItem(row, 7, new SortItem(qs(p->info)));
        table_->setItem(row, kIfaceColumn, new SortItem(qs(p->iface)));
    }
    for (int c = 0; c < table_->columnCount(); ++c)
        if (c != stretched) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    table_->setUpdatesEnabled(true);
    if (sorted || !table_->isSortingEnabled()) table_->setSortingEnabled(true);
    table_->scrollToBottom();
}

void CapturePane::_show_detail() {
    auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    QTableWidgetItem* cell = table_->item(rows.first().row(), 0);
    if (!cell) return;
    QVariant data = cell->data(Qt::UserRole);
    if (!data.canConvert<cap::PacketInfo>()) return;
    const auto p = data.value<cap::PacketInfo>();
    // The detail gives the time to the microsecond; the table, to the millisecond.
    QString time = qs(p.time);
    if (time.size() == 12 && time[8] == u'.')
        time = time.left(9) + QString("%1").arg(p.time_us, 6, 10, QChar(u'0'));
    // Only TCP and UDP have ports: an address alone for the rest.
    const bool ports = p.proto == "TCP" || p.proto == "UDP";
    const auto endpoint = [ports](const std::string& ip, int port) {
        return ports ? QString("%1:%2").arg(qs(ip)).arg(port) : qs(ip);
    };
    QStringList lines = {
        "Tiempo:      " + time,
        "MAC Origen:  " + qs(p.src_mac),
        "MAC Destino: " + qs(p.dst_mac),
        "IP Origen:   " + endpoint(p.src_ip, p.src_port),
        "IP Destino:  " + endpoint(p.dst_ip, p.dst_port),
        "Protocolo:   " + qs(p.proto),
        QString("Longitud:    %1 bytes").arg(p.length),
        "Info:        " + qs(p.info),
        "Raw (hex):   " + qs(p.raw),
    };
    detail_->setPlainText(lines.join("\n"));
}

void CapturePane::_update_stats() {
    if (file_stats_) return show_stats(*file_stats_);
    if (!session_) return;
    show_stats(session_->get_stats());
    show_file_problem();
}

void CapturePane::show_stats(const cap::Stats& stats) {
    for (const char* key : kStatKeys) {
        QString label = QString(key) == "icmp_errors" ? "ICMP Err" : key;
        stat_labels_[key]->setText(QString("%1: %2").arg(label).arg(stat_of(stats, key)));
    }
}

}  // namespace ui
