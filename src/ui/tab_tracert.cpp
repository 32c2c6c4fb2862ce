#include "ui/tab_tracert.h"

#include <QAbstractItemView>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "ui/helpers.h"
#include "ui/status_line.h"
#include "ui/table_kit.h"
#include "ui/tracert_continuous.h"

namespace ui {

namespace tr = core::tracert;

const char* const HOP_HEADERS[6] = {"Hop", "IP", "Hostname", "RTT (ms)", "L.OSI", "Descripción"};
const char* const INACTIVE = "#2C3E50";

namespace {

struct StatusColor {
    const char* status;
    const char* color;
};
constexpr StatusColor HOP_COLORS[] = {
    {"ok", "#95A5A6"},
    {"transit", "#3498DB"},
    {"reached", "#27AE60"},
    {"timeout", "#E74C3C"},
};

// Index 0 is layer 1.
constexpr const char* ACTIVE_COLORS[] = {"#1ABC9C", "#9B59B6", "#3498DB", "#27AE60",
                                         "#F39C12", "#E67E22", "#E74C3C"};

constexpr int NOTE_CHARS = 38;

}  // namespace

QString hop_color(const std::string& status) {
    for (const auto& c : HOP_COLORS)
        if (status == c.status) return c.color;
    return "#AAAAAA";
}

QString layer_color(int layer, bool active) {
    if (!active || layer < 1 || layer > 7) return INACTIVE;
    return ACTIVE_COLORS[layer - 1];
}

QString ping_summary(const QString& target, const std::vector<tr::PingResult>& results) {
    std::vector<double> rtts;
    int lost = 0;
    for (const auto& r : results) {
        if (r.rtt_ms)
            rtts.push_back(*r.rtt_ms);
        else
            ++lost;
    }
    if (rtts.empty()) return QString("Ping a %1: sin respuesta.").arg(target);
    double sum = 0;
    for (double v : rtts) sum += v;
    const auto [lo, hi] = std::minmax_element(rtts.begin(), rtts.end());
    return QString("Ping %1: avg=%2ms  min=%3ms  max=%4ms  perdidos=%5/4")
        .arg(target, qs(tr::format1(sum / double(rtts.size()))), qs(tr::format1(*lo)),
             qs(tr::format1(*hi)))
        .arg(lost);
}

QString osi_notes_text(const std::vector<tr::OsiLayerInfo>& layers) {
    QStringList lines{"SIMULACIÓN DE PILA OSI — TRACEROUTE", ""};
    for (const auto& l : layers)
        lines << QString("L%1 %2 %3: %4")
                     .arg(l.layer)
                     .arg(l.active ? "✓" : "·", qs(l.name), qs(l.note));
    return lines.join('\n');
}

QString stopped_trace_text(const std::vector<tr::HopInfo>& outbound) {
    int answered = 0;
    for (const auto& hop : outbound) answered += hop.status != "timeout";
    return QString("Detenido por el usuario: %1 hops trazados, %2 respondieron.")
        .arg(outbound.size())
        .arg(answered);
}

QString stopped_ping_text(const QString& target, const std::vector<tr::PingResult>& results,
                          int count) {
    QString text = QString("Ping a %1 detenido por el usuario tras %2/%3 ecos.")
                       .arg(target)
                       .arg(results.size())
                       .arg(count);
    bool answered = false;
    for (const auto& r : results) answered = answered || r.rtt_ms.has_value();
    if (answered) text += " " + ping_summary(target, results);
    return text;
}

// ---- OsiStackWidget ----

OsiStackWidget::OsiStackWidget(QWidget* parent) : QFrame(parent) {
    setMinimumSize(220, 300);
}

void OsiStackWidget::set_layers(const std::vector<tr::OsiLayerInfo>& layers) {
    layers_ = layers;
    updateGeometry();
    update();
}

QSize OsiStackWidget::sizeHint() const {
    // Wide enough for the longest note at the size a 300-px stack draws it;
    // a narrower stack elides and shows the whole text as a tooltip.
    const Metrics m = metrics(minimumHeight(), 7);
    const QFontMetrics note(QFont("Segoe UI", m.note_pt));
    int widest = 0;
    for (const auto& l : layers_) widest = std::max(widest, note.horizontalAdvance(qs(l.note)));
    return {std::max(minimumWidth(), widest + 24), minimumHeight()};
}

bool OsiStackWidget::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip || layers_.empty()) return QFrame::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const Metrics m = metrics(height(), int(layers_.size()));
    const int i = help->pos().y() / m.band;
    if (i < 0 || i >= int(layers_.size())) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    const tr::OsiLayerInfo& l = layers_[size_t(i)];
    QToolTip::showText(
        help->globalPos(),
        QString("L%1 %2 — %3\n%4").arg(l.layer).arg(qs(l.name), qs(l.desc), qs(l.note)), this);
    return true;
}

OsiStackWidget::Metrics OsiStackWidget::metrics(int height, int layer_count) {
    Metrics m;
    m.band = std::max(layer_count > 0 ? height / layer_count : 0, 20);
    m.title_pt = std::max(int(m.band * 0.28), 7);
    m.note_pt = std::max(int(m.band * 0.22), 7);
    return m;
}

QString OsiStackWidget::note_cut(const std::string& note) {
    // Characters, not bytes or UTF-16 units: "Transmisión" is 11 of them.
    const QList<uint> chars = qs(note).toUcs4();
    const auto n = std::min<qsizetype>(chars.size(), NOTE_CHARS);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), n);
}

void OsiStackWidget::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (layers_.empty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(10, 20, "Esperando traceroute...");
        return;
    }
    const int w = width(), h = height();
    if (w < 20 || h < 20) return;
    const Metrics m = metrics(h, int(layers_.size()));
    const QFont title_font("Segoe UI", m.title_pt, QFont::Bold);
    const QFont note_font("Segoe UI", m.note_pt, QFont::Normal);
    const int half = m.band / 2;
    const QFontMetrics title_metrics(title_font), note_metrics(note_font);
    for (size_t i = 0; i < layers_.size(); ++i) {
        const tr::OsiLayerInfo& l = layers_[i];
        const int y = int(i) * m.band;
        p.setPen(QPen(QColor("#ECF0F1"), 1));
        p.setBrush(QColor(layer_color(l.layer, l.active)));
        p.drawRoundedRect(QRectF(4, y + 2, w - 8, m.band - 4), 6, 6);

        p.setPen(QColor("#FFFFFF"));
        p.setFont(title_font);
        p.drawText(QRect(10, y + 2, w - 14, half), Qt::AlignLeft | Qt::AlignVCenter,
                   title_metrics.elidedText(QString("L%1 %2").arg(l.layer).arg(qs(l.name)),
                                            Qt::ElideRight, w - 14));
        p.setPen(QColor("#BDC3C7"));
        p.setFont(note_font);
        p.drawText(QRect(10, y + half, w - 14, half), Qt::AlignLeft | Qt::AlignVCenter,
                   note_metrics.elidedText(qs(l.note), Qt::ElideRight, w - 14));
    }
}

// ---- TracertTab ----

TracertTab::TracertTab(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<tr::HopInfo>();
    qRegisterMetaType<std::vector<tr::HopInfo>>();
    qRegisterMetaType<std::vector<tr::OsiLayerInfo>>();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(make_controls());
    status_lbl_ = new StatusLine("status_lbl", "Introduce un destino y pulsa Traceroute.");
    layout->addWidget(status_lbl_);
    progress_ = new QProgressBar();
    progress_->setObjectName("progress");
    progress_->setRange(0, 0);
    // Its place is kept while hidden: the tables do not jump when it shows.
    QSizePolicy keep = progress_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keep);
    progress_->hide();
    layout->addWidget(progress_);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(make_paths());
    splitter->addWidget(make_osi_side());
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({550, 300});
    layout->addWidget(splitter, 1);
    continuous_ = new ContinuousTraceWidget;
    continuous_->hide();
    connect(continuous_, &ContinuousTraceWidget::ended, this, [this] {
        const QSignalBlocker quiet(continuous_btn_);
        continuous_btn_->setChecked(false);
    });
    // While it runs, the per-hop statistics are what is watched: they get
    // more of the height than the one-off paths above.
    layout->addWidget(continuous_, 2);
}

void TracertTab::_toggle_continuous(bool on) {
    if (!on) {
        continuous_->stop();
        return;
    }
    const QString target = target_edit_->text().trimmed();
    if (target.isEmpty() || !tr::is_valid_target(target.toStdString())) {
        const QSignalBlocker quiet(continuous_btn_);
        continuous_btn_->setChecked(false);
        if (!target.isEmpty())
            status_lbl_->show(QString("Destino no válido: %1").arg(target), Tone::error);
        return;
    }
    continuous_->show();
    continuous_->start(target, hops_spin_->value(), timeout_spin_->value(),
                       proto_combo_->currentText());
}

QHBoxLayout* TracertTab::make_controls() {
    auto* controls = new QHBoxLayout();
    controls->addWidget(new QLabel("Destino:"));
    target_edit_ = new QLineEdit();
    target_edit_->setObjectName("target_edit");
    target_edit_->setMinimumWidth(240);
    target_edit_->setPlaceholderText("Destino (IP o dominio: 8.8.8.8 / example.com)");
    controls->addWidget(target_edit_);
    controls->addWidget(new QLabel("Proto:"));
    proto_combo_ = new QComboBox();
    proto_combo_->setObjectName("proto_combo");
    proto_combo_->addItems({"ICMP", "UDP", "TCP"});
    controls->addWidget(proto_combo_);
    controls->addWidget(new QLabel("Max hops:"));
    hops_spin_ = new QSpinBox();
    hops_spin_->setObjectName("hops_spin");
    hops_spin_->setRange(5, 64);
    hops_spin_->setValue(30);
    controls->addWidget(hops_spin_);
    controls->addWidget(new QLabel("Timeout:"));
    timeout_spin_ = new QSpinBox();
    timeout_spin_->setObjectName("timeout_spin");
    timeout_spin_->setRange(1, 10);
    timeout_spin_->setValue(2);
    timeout_spin_->setSuffix("s");
    controls->addWidget(timeout_spin_);
    run_btn_ = named_button("▶  Traceroute OSI", "run_btn");
    connect(run_btn_, &QPushButton::clicked, this, &TracertTab::_run);
    controls->addWidget(run_btn_);
    ping_btn_ = named_button("🏓  Ping", "ping_btn");
    connect(ping_btn_, &QPushButton::clicked, this, &TracertTab::_ping);
    controls->addWidget(ping_btn_);
    stop_btn_ = named_button("⏹  Detener", "stop_btn");
    stop_btn_->setEnabled(false);
    connect(stop_btn_, &QPushButton::clicked, this, &TracertTab::_stop);
    controls->addWidget(stop_btn_);
    continuous_btn_ = named_button("🔁  Continuo", "continuous_btn");
    continuous_btn_->setCheckable(true);
    connect(continuous_btn_, &QPushButton::toggled, this, &TracertTab::_toggle_continuous);
    controls->addWidget(continuous_btn_);
    enter_runs(target_edit_, run_btn_);
    return controls;
}

QWidget* TracertTab::make_paths() {
    auto* left = new QWidget();
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->addWidget(new QLabel("📤 Trayecto de ida (outbound)"));
    out_table_ = _make_hop_table();
    out_table_->setObjectName("out_table");
    out_table_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    out_table_->setSortingEnabled(true);
    install_table_menu(out_table_, "trayecto_ida");
    left_layout->addWidget(out_table_, 3);
    left_layout->addWidget(new QLabel("📥 Trayecto de vuelta (return — simulado)"));
    ret_table_ = _make_hop_table();
    ret_table_->setObjectName("ret_table");
    // The return path starts at the last answering hop.
    ret_table_->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    ret_table_->setSortingEnabled(true);
    install_table_menu(ret_table_, "trayecto_vuelta");
    left_layout->addWidget(ret_table_, 2);
    return left;
}

QWidget* TracertTab::make_osi_side() {
    auto* right = new QWidget();
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->addWidget(new QLabel("🧱 Pila OSI simulada"));
    osi_widget_ = new OsiStackWidget();
    osi_widget_->setObjectName("osi_widget");
    right_layout->addWidget(osi_widget_, 3);
    right_layout->addWidget(new QLabel("Notas:"));
    osi_notes_ = new QTextEdit();
    osi_notes_->setObjectName("osi_notes");
    osi_notes_->setReadOnly(true);
    // A family that really is fixed-pitch here, in the widget's own style
    // sheet too: the window's sheet sets a font for every widget.
    const QFont mono = monospace_font(8);
    osi_notes_->setFont(mono);
    osi_notes_->setStyleSheet(QString("font-family: \"%1\"; font-size: 8pt;").arg(mono.family()));
    right_layout->addWidget(osi_notes_, 2);
    return right;
}

TracertTab::~TracertTab() {
    // The job holds no pointer into this tab; its posts are dropped once the
    // tab is gone. Asked to stop, it ends within a probe's slice.
    if (job_) job_->cancel();
}

QTableWidget* TracertTab::_make_hop_table() {
    auto* table = new QTableWidget(0, 6);
    QStringList headers;
    for (const char* h : HOP_HEADERS) headers << h;
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    return table;
}

void TracertTab::_fill_hop_row(QTableWidget* table, const tr::HopInfo& hop) {
    // Rows go in unsorted and the table re-sorts once they are whole.
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false);
    const int row = table->rowCount();
    table->insertRow(row);
    const QColor color(hop_color(hop.status));
    const QString cells[6] = {
        QString::number(hop.hop),
        qs(hop.ip),
        qs(hop.hostname),
        // "*" is a hop that did not answer; one that answered without a
        // measured time is left empty.
        hop.rtt_ms                ? qs(tr::format1(*hop.rtt_ms))
        : hop.status == "timeout" ? QString("*")
                                  : QString(),
        QString("L%1").arg(hop.osi_layer),
        qs(hop.osi_desc),
    };
    for (int col = 0; col < 6; ++col) {
        auto* item = new SortItem(cells[col]);
        item->setForeground(color);
        table->setItem(row, col, item);
    }
    table->setSortingEnabled(sorting);
}

void TracertTab::_set_busy(bool busy) {
    run_btn_->setEnabled(!busy);
    ping_btn_->setEnabled(!busy);
    stop_btn_->setEnabled(busy);
    progress_->setVisible(busy);
    if (busy) {
        progress_->setRange(0, 0);
        progress_->setFormat("%v / %m");
    }
}

void TracertTab::_stop() {
    if (!job_) return;
    job_->cancel();
    stop_btn_->setEnabled(false);
    status_lbl_->show(status_lbl_->text() + " Deteniendo...");
}

void TracertTab::_run() {
    const QString target = target_edit_->text().trimmed();
    if (target.isEmpty() || !run_btn_->isEnabled() || job_) return;
    out_table_->setRowCount(0);
    ret_table_->setRowCount(0);
    osi_notes_->clear();
    _set_busy(true);
    const QString running = QString("Trazando ruta a %1...").arg(target);
    status_lbl_->show(running);

    const std::string host = target.toStdString();
    const int max_hops = hops_spin_->value();
    const int timeout = timeout_spin_->value();
    const std::string proto = proto_combo_->currentText().toStdString();
    job_ = launch(this, [this, host, max_hops, timeout, proto](JobControl& c) {
        tr::TraceResult result = tr::run_traceroute(
            host, max_hops, timeout, proto,
            [this, &c](const tr::HopInfo& hop) { c.post([this, hop] { _add_hop_out(hop); }); },
            c.cancel_flag(),
            [&c](const tr::HopInfo& hop, int max) {
                c.progress(hop.hop, max, QString("Salto %1 / %2").arg(hop.hop).arg(max));
            });
        auto shared = std::make_shared<const tr::TraceResult>(std::move(result));
        c.post([this, shared] {
            const tr::TraceResult& r = *shared;
            if (r.cancelled)
                _stopped(r);
            else if (!r.error.empty() && r.outbound.empty())
                _failed(qs(r.error));
            else
                _done(r.outbound, r.return_hops, r.layers, qs(r.note));
        });
    });
    _watch_job(running);
}

// Progress under the running text, and the controls back when the job ends.
void TracertTab::_watch_job(const QString& running) {
    connect(job_, &Job::progress, this,
            [this, running](qint64 done, qint64 total, const QString& text) {
                progress_->setRange(0, int(total));
                progress_->setValue(int(done));
                status_lbl_->show(running + " " + text);
            });
    connect(job_, &Job::finished, this, [this](JobEnd end, const QString& error) {
        job_.clear();
        _set_busy(false);
        if (end == JobEnd::Failed) _failed(error);
    });
}

void TracertTab::_add_hop_out(const tr::HopInfo& hop) {
    _fill_hop_row(out_table_, hop);
}

void TracertTab::_done(const std::vector<tr::HopInfo>& outbound,
                       const std::vector<tr::HopInfo>& return_hops,
                       const std::vector<tr::OsiLayerInfo>& layers, const QString& note) {
    progress_->hide();
    ret_table_->setRowCount(0);
    for (const auto& hop : return_hops) _fill_hop_row(ret_table_, hop);
    osi_widget_->set_layers(layers);
    osi_notes_->setPlainText(osi_notes_text(layers));
    int answered = 0;
    bool reached = false;
    for (const auto& hop : outbound) {
        answered += hop.status != "timeout";
        reached = reached || hop.status == "reached";
    }
    status_lbl_->show(QString("Completado: %1/%2 hops respondieron. %3")
                          .arg(answered)
                          .arg(outbound.size())
                          .arg(reached ? "Destino alcanzado." : "Destino no alcanzado.") +
                      (note.isEmpty() ? QString() : " " + note));
}

void TracertTab::_stopped(const tr::TraceResult& result) {
    progress_->hide();
    ret_table_->setRowCount(0);
    for (const auto& hop : result.return_hops) _fill_hop_row(ret_table_, hop);
    osi_widget_->set_layers(result.layers);
    osi_notes_->setPlainText(osi_notes_text(result.layers));
    status_lbl_->show(stopped_trace_text(result.outbound));
}

void TracertTab::_failed(const QString& text) {
    progress_->hide();
    status_lbl_->show(text, Tone::error);
}

void TracertTab::_ping() {
    const QString target = target_edit_->text().trimmed();
    if (target.isEmpty() || !ping_btn_->isEnabled() || job_) return;
    _set_busy(true);
    const QString running = QString("Ping a %1...").arg(target);
    status_lbl_->show(running);
    constexpr int kCount = 4;
    const std::string host = target.toStdString();
    job_ = launch(this, [this, host, target](JobControl& c) {
        c.progress(0, kCount, QString("Ping 0 / %1").arg(kCount));
        auto results = tr::ping_host(host, kCount, c.cancel_flag(), [&c](int n, int count) {
            c.progress(n, count, QString("Ping %1 / %2").arg(n).arg(count));
        });
        const bool stopped = c.cancelled();
        c.post([this, target, results, stopped] {
            status_lbl_->show(stopped ? stopped_ping_text(target, results, kCount)
                                      : ping_summary(target, results));
        });
    });
    _watch_job(running);
}

}  // namespace ui
