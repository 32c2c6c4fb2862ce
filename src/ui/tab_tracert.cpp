#include "ui/tab_tracert.h"

#include <QAbstractItemView>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/helpers.h"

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

// ---- TracertWorker ----

TracertWorker::TracertWorker(const QString& target, int max_hops, int timeout, const QString& proto)
    : target_(target.toStdString()),
      max_hops_(max_hops),
      timeout_(timeout),
      proto_(proto.toStdString()) {}

void TracertWorker::run() {
    run_guarded(
        [this] {
            auto result =
                tr::run_traceroute(target_, max_hops_, timeout_, proto_,
                                   [this](const tr::HopInfo& hop) { emit hop_ready(hop); });
            if (!result.error.empty() && result.outbound.empty())
                emit failed(qs(result.error));
            else
                emit finished(result.outbound, result.return_hops, result.layers, qs(result.note));
        },
        [this](const QString& text) { emit failed(text); });
}

// ---- OsiStackWidget ----

OsiStackWidget::OsiStackWidget(QWidget* parent) : QFrame(parent) {
    setMinimumSize(220, 300);
}

void OsiStackWidget::set_layers(const std::vector<tr::OsiLayerInfo>& layers) {
    layers_ = layers;
    update();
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
    for (size_t i = 0; i < layers_.size(); ++i) {
        const tr::OsiLayerInfo& l = layers_[i];
        const int y = int(i) * m.band;
        p.setPen(QPen(QColor("#ECF0F1"), 1));
        p.setBrush(QColor(layer_color(l.layer, l.active)));
        p.drawRoundedRect(QRectF(4, y + 2, w - 8, m.band - 4), 6, 6);

        p.setPen(QColor("#FFFFFF"));
        p.setFont(title_font);
        p.drawText(QRect(10, y + 2, w - 14, half), Qt::AlignLeft | Qt::AlignVCenter,
                   QString("L%1 %2").arg(l.layer).arg(qs(l.name)));
        p.setPen(QColor("#BDC3C7"));
        p.setFont(note_font);
        p.drawText(QRect(10, y + half, w - 14, half), Qt::AlignLeft | Qt::AlignVCenter,
                   note_cut(l.note));
    }
}

// ---- TracertTab ----

TracertTab::TracertTab(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<tr::HopInfo>();
    qRegisterMetaType<std::vector<tr::HopInfo>>();
    qRegisterMetaType<std::vector<tr::OsiLayerInfo>>();

    auto* layout = new QVBoxLayout(this);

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
    run_btn_ = new QPushButton("▶  Traceroute OSI");
    run_btn_->setObjectName("run_btn");
    connect(run_btn_, &QPushButton::clicked, this, &TracertTab::_run);
    controls->addWidget(run_btn_);
    ping_btn_ = new QPushButton("🏓  Ping");
    ping_btn_->setObjectName("ping_btn");
    connect(ping_btn_, &QPushButton::clicked, this, &TracertTab::_ping);
    controls->addWidget(ping_btn_);
    layout->addLayout(controls);

    progress_ = new QProgressBar();
    progress_->setObjectName("progress");
    progress_->setRange(0, 0);
    progress_->hide();
    layout->addWidget(progress_);

    status_lbl_ = new QLabel("Introduce un destino y pulsa Traceroute.");
    status_lbl_->setObjectName("status_lbl");
    layout->addWidget(status_lbl_);

    auto* splitter = new QSplitter(Qt::Horizontal);
    auto* left = new QWidget();
    auto* left_layout = new QVBoxLayout(left);
    left_layout->addWidget(new QLabel("📤 Trayecto de ida (outbound)"));
    out_table_ = _make_hop_table();
    out_table_->setObjectName("out_table");
    left_layout->addWidget(out_table_);
    left_layout->addWidget(new QLabel("📥 Trayecto de vuelta (return — simulado)"));
    ret_table_ = _make_hop_table();
    ret_table_->setObjectName("ret_table");
    left_layout->addWidget(ret_table_);
    splitter->addWidget(left);

    auto* right = new QWidget();
    auto* right_layout = new QVBoxLayout(right);
    right_layout->addWidget(new QLabel("🧱 Pila OSI simulada"));
    osi_widget_ = new OsiStackWidget();
    osi_widget_->setObjectName("osi_widget");
    right_layout->addWidget(osi_widget_);
    right_layout->addWidget(new QLabel("Notas:"));
    osi_notes_ = new QTextEdit();
    osi_notes_->setObjectName("osi_notes");
    osi_notes_->setReadOnly(true);
    osi_notes_->setFont(QFont("Courier", 8));
    // The window's style sheet sets a font for every widget; this one keeps its own.
    osi_notes_->setStyleSheet("font-family: Courier; font-size: 8pt;");
    right_layout->addWidget(osi_notes_);
    splitter->addWidget(right);
    splitter->setSizes({550, 250});
    layout->addWidget(splitter);
}

TracertTab::~TracertTab() {
    // A trace still running finishes on its own thread; its results have no
    // tab to go to (the connections died with this object), and the thread
    // ends and frees itself and its worker once the trace returns.
    if (thread_) thread_->quit();
}

QTableWidget* TracertTab::_make_hop_table() {
    auto* table = new QTableWidget(0, 6);
    QStringList headers;
    for (const char* h : HOP_HEADERS) headers << h;
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setMaximumHeight(220);
    return table;
}

void TracertTab::_fill_hop_row(QTableWidget* table, const tr::HopInfo& hop) {
    const int row = table->rowCount();
    table->insertRow(row);
    const QColor color(hop_color(hop.status));
    const QString cells[6] = {
        QString::number(hop.hop),
        qs(hop.ip),
        qs(hop.hostname),
        hop.rtt_ms ? qs(tr::format1(*hop.rtt_ms)) : QString("*"),
        QString("L%1").arg(hop.osi_layer),
        qs(hop.osi_desc),
    };
    for (int col = 0; col < 6; ++col) {
        auto* item = new QTableWidgetItem(cells[col]);
        item->setForeground(color);
        table->setItem(row, col, item);
    }
}

void TracertTab::_run() {
    const QString target = target_edit_->text().trimmed();
    if (target.isEmpty() || !run_btn_->isEnabled()) return;
    out_table_->setRowCount(0);
    ret_table_->setRowCount(0);
    osi_notes_->clear();
    progress_->show();
    run_btn_->setEnabled(false);
    status_lbl_->setStyleSheet(QString());
    status_lbl_->setText(QString("Trazando ruta a %1...").arg(target));

    auto* worker = new TracertWorker(target, hops_spin_->value(), timeout_spin_->value(),
                                     proto_combo_->currentText());
    QThread* thread = worker_thread(worker);
    connect(worker, &TracertWorker::hop_ready, this, &TracertTab::_add_hop_out);
    connect(worker, &TracertWorker::finished, this, &TracertTab::_done);
    // Direct: the thread ends even when the GUI loop is gone (window closed).
    connect(worker, &TracertWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(worker, &TracertWorker::failed, this, &TracertTab::_failed);
    connect(worker, &TracertWorker::failed, thread, &QThread::quit, Qt::DirectConnection);
    worker_ = worker;
    thread_ = thread;
    thread->start();
}

void TracertTab::_add_hop_out(const tr::HopInfo& hop) {
    _fill_hop_row(out_table_, hop);
}

void TracertTab::_done(const std::vector<tr::HopInfo>& outbound,
                       const std::vector<tr::HopInfo>& return_hops,
                       const std::vector<tr::OsiLayerInfo>& layers, const QString& note) {
    progress_->hide();
    run_btn_->setEnabled(true);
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
    status_lbl_->setText(QString("Completado: %1/%2 hops respondieron. %3")
                             .arg(answered)
                             .arg(outbound.size())
                             .arg(reached ? "Destino alcanzado." : "Destino no alcanzado.") +
                         (note.isEmpty() ? QString() : " " + note));
}

void TracertTab::_failed(const QString& text) {
    progress_->hide();
    run_btn_->setEnabled(true);
    status_lbl_->setStyleSheet(QString("color: %1;").arg(hop_color("timeout")));
    status_lbl_->setText(text);
}

void TracertTab::_ping() {
    const QString target = target_edit_->text().trimmed();
    if (target.isEmpty()) return;
    status_lbl_->setText(QString("Ping a %1...").arg(target));
    status_lbl_->repaint();  // the series blocks the window; show what it is doing
    const auto results = tr::ping_host(target.toStdString(), 4);
    status_lbl_->setText(ping_summary(target, results));
}

}  // namespace ui
