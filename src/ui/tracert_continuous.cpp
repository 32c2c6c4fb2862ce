#include "ui/tracert_continuous.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <thread>

#include "ui/file_dialogs.h"
#include "ui/helpers.h"
#include "ui/status_line.h"
#include "ui/table_kit.h"
#include "ui/worker.h"

namespace ui {

namespace tr = core::tracert;

namespace {

QString ms(const std::optional<double>& v) {
    return v ? qs(tr::format1(*v)) : QString("*");
}

}  // namespace

// ---- LatencyChartWidget ----

LatencyChartWidget::LatencyChartWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("latency_chart");
    setMinimumSize(260, 110);
}

void LatencyChartWidget::set_samples(int hop, const std::deque<tr::HopSample>& samples) {
    hop_ = hop;
    samples_ = samples;
    update();
}

void LatencyChartWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor("#1B2631"));
    p.setPen(QColor("#BDC3C7"));
    if (hop_ == 0 || samples_.empty()) {
        p.drawText(rect(), Qt::AlignCenter, "Selecciona un salto para ver su latencia.");
        return;
    }
    double top = 1.0;
    for (const auto& s : samples_)
        if (s.rtt_ms) top = std::max(top, *s.rtt_ms);
    top *= 1.15;
    // The axis labels get the width their text takes in this font, so that
    // a long top value keeps its first digits.
    const QString top_label = qs(tr::format1(top)) + " ms", zero_label = "0 ms";
    const QFontMetrics metrics = p.fontMetrics();
    const int label_width =
        std::max(metrics.horizontalAdvance(top_label), metrics.horizontalAdvance(zero_label));
    const int text_height = metrics.height();
    const QRectF area = QRectF(rect()).adjusted(label_width + 10, text_height * 1.5 + 6, -8, -14);
    p.drawText(QPointF(6, metrics.ascent() + 2),
               QString("Salto %1 — últimas %2 sondas").arg(hop_).arg(samples_.size()));
    p.drawText(QRectF(0, area.top() - text_height / 2.0, label_width + 4, text_height),
               Qt::AlignRight | Qt::AlignVCenter, top_label);
    p.drawText(QRectF(0, area.bottom() - text_height / 2.0, label_width + 4, text_height),
               Qt::AlignRight | Qt::AlignVCenter, zero_label);
    p.setPen(QColor("#34495E"));
    p.drawRect(area);
    const int64_t first = samples_.front().round, last = samples_.back().round;
    const double span = std::max<int64_t>(1, last - first);
    const auto x_of = [&](int64_t round) {
        return area.left() + area.width() * (round - first) / span;
    };
    QPainterPath line;
    bool open = false;
    for (const auto& s : samples_) {
        const double x = x_of(s.round);
        if (!s.rtt_ms) {
            p.setPen(QPen(QColor("#E74C3C"), 2));
            p.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() - 8));
            open = false;  // a lost probe breaks the line
            continue;
        }
        const QPointF point(x, area.bottom() - area.height() * (*s.rtt_ms / top));
        if (open)
            line.lineTo(point);
        else
            line.moveTo(point);
        open = true;
    }
    p.setPen(QPen(QColor("#3498DB"), 1.5));
    p.drawPath(line);
}

// ---- ContinuousTraceWidget ----

const QStringList ContinuousTraceWidget::HEADERS = {
    "Hop", "IP", "Pérdida %", "Enviados", "Último", "Medio", "Mejor", "Peor", "Desv.", "Nota"};

ContinuousTraceWidget::ContinuousTraceWidget(QWidget* parent)
    : QGroupBox("🔁 Continuo: estadísticas por salto", parent) {
    setObjectName("continuous_box");
    auto* layout = new QVBoxLayout(this);
    // The state and the export share a line, the table and the chart the
    // height under it: the statistics keep their rows whole while the paths
    // above keep theirs.
    auto* top = new QHBoxLayout;
    status_ = new StatusLine("continuous_status");
    top->addWidget(status_, 1);
    export_btn_ = named_button("Exportar CSV…", "export_stats_btn");
    connect(export_btn_, &QPushButton::clicked, this, &ContinuousTraceWidget::ask_export);
    top->addWidget(export_btn_);
    layout->addLayout(top);
    table_ = new QTableWidget(0, int(HEADERS.size()));
    table_->setObjectName("stats_table");
    table_->setHorizontalHeaderLabels(HEADERS);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();  // no row numbers, as in every table
    install_table_menu(table_, "estadisticas_traceroute");
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { refresh_chart(); });
    auto* body = new QHBoxLayout;
    body->addWidget(table_, 2);
    chart_ = new LatencyChartWidget;
    body->addWidget(chart_, 1);
    layout->addLayout(body, 1);
}

void ContinuousTraceWidget::showEvent(QShowEvent* event) {
    // Five hops whole at least, in the heights the style sheet gives (known
    // once the table is polished).
    table_->ensurePolished();
    table_->setMinimumHeight(table_->horizontalHeader()->sizeHint().height() +
                             5 * table_->verticalHeader()->defaultSectionSize() +
                             2 * table_->frameWidth());
    QGroupBox::showEvent(event);
}

ContinuousTraceWidget::~ContinuousTraceWidget() {
    if (job_) job_->cancel();
}

bool ContinuousTraceWidget::running() const {
    return job_ && job_->running();
}

void ContinuousTraceWidget::start(const QString& target, int max_hops, int timeout,
                                  const QString& proto) {
    if (job_) job_->cancel();
    const quint64 generation = ++generation_;
    stats_ = tr::PathStats();
    table_->setRowCount(0);
    chart_->set_samples(0, {});
    status_->show(QString("Trazando %1 cada segundo...").arg(target), Tone::live);
    const auto current = [this, generation] { return generation == generation_; };
    job_ = launch(this, [this, current, target = target.toStdString(), max_hops, timeout,
                         proto = proto.toStdString()](JobControl& c) {
        using clock = std::chrono::steady_clock;
        std::optional<int> destination;
        while (!c.cancelled()) {
            const auto began = clock::now();
            const int hops = destination.value_or(max_hops);
            std::vector<tr::HopInfo> round;
            if (tr::PACKET_DRIVER_AVAILABLE) {
                round = tr::_tracert_probe(target, hops, timeout, proto, c.cancel_flag());
            } else {
                tr::NativeTrace t = tr::native_trace(target, hops, timeout,
                                                     std::chrono::seconds(60), c.cancel_flag());
                if (!t.error.empty() && !t.cancelled) {
                    c.fail(qs(t.error));
                    return;
                }
                round = std::move(t.hops);
            }
            if (c.cancelled()) break;
            for (const auto& h : round)
                if (h.status == "reached" && (!destination || h.hop < *destination))
                    destination = h.hop;
            c.post([this, current, round = std::move(round)] {
                if (current()) add_round(round);
            });
            // One round a second: the rest of the second is waited in slices
            // short enough for a stop to end it at once.
            while (!c.cancelled() && clock::now() - began < std::chrono::seconds(1))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    connect(job_, &Job::finished, this, [this, current](JobEnd end, const QString& error) {
        if (!current()) return;
        const QString text =
            end == JobEnd::Failed
                ? error
                : QString("⏹ Continuo detenido tras %1 rondas.").arg(stats_.rounds());
        status_->show(text, end == JobEnd::Failed ? Tone::error : Tone::done);
        emit ended(text);
    });
}

void ContinuousTraceWidget::stop() {
    if (job_) job_->cancel();
}

void ContinuousTraceWidget::add_round(const std::vector<tr::HopInfo>& hops) {
    stats_.add_round(hops);
    status_->show(QString("Ronda %1 — trazando cada segundo...").arg(stats_.rounds()), Tone::live);
    refresh_table();
    refresh_chart();
}

void ContinuousTraceWidget::refresh_table() {
    const auto hops = stats_.hops();
    const int selected = table_->currentRow();
    table_->setRowCount(int(hops.size()));
    for (int r = 0; r < table_->rowCount(); ++r) {
        const tr::HopStats& h = hops[size_t(r)];
        const QStringList cells = {QString::number(h.hop),
                                   h.ip.empty() ? QString("*") : qs(h.ip),
                                   qs(tr::format1(h.loss_percent())),
                                   QString::number(h.sent),
                                   ms(h.last),
                                   ms(h.mean),
                                   ms(h.best),
                                   ms(h.worst),
                                   ms(h.stdev),
                                   qs(tr::rate_limit_note(h))};
        // Loss that carries on to the destination is red; rate limiting is not loss.
        const QColor color = h.received == h.sent ? QColor("#27AE60")
                             : h.rate_limited     ? QColor("#95A5A6")
                                                  : QColor("#E74C3C");
        for (int c = 0; c < cells.size(); ++c) {
            QTableWidgetItem* item = table_->item(r, c);
            if (!item) {
                item = new SortItem;
                table_->setItem(r, c, item);
            }
            item->setText(cells[c]);
            item->setForeground(color);
            item->setToolTip(h.rate_limited
                                 ? "Este router responde a pocas sondas dirigidas a él (limita "
                                   "ICMP), pero los saltos siguientes no pierden nada: no "
                                   "pierde el tráfico que reenvía."
                                 : QString());
        }
    }
    if (selected >= 0 && selected < table_->rowCount()) table_->setCurrentCell(selected, 0);
}

void ContinuousTraceWidget::refresh_chart() {
    const int row = table_->currentRow();
    const int hop = row >= 0 ? row + 1 : int(stats_.hops().size());
    chart_->set_samples(hop, stats_.samples(hop));
}

QString ContinuousTraceWidget::export_csv(const QString& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString("No se pudo escribir %1: %2").arg(path, file.errorString());
    const std::string csv = "\xEF\xBB\xBF" + tr::path_stats_csv(stats_.hops());
    file.write(csv.data(), qint64(csv.size()));
    if (!file.commit()) return QString("No se pudo escribir %1: %2").arg(path, file.errorString());
    return {};
}

void ContinuousTraceWidget::ask_export() {
    const QString path =
        ask_save_file(this, FileKind::csv, "Exportar CSV…", "traceroute.csv", "CSV (*.csv)");
    if (path.isEmpty()) return;
    const QString error = export_csv(path);
    status_->show(error.isEmpty() ? QString("Estadísticas guardadas en %1.").arg(path) : error,
                  error.isEmpty() ? Tone::done : Tone::error);
}

}  // namespace ui
