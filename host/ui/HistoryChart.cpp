#include "HistoryChart.h"

#include <cmath>

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include "ChartTicks.h"
#include "History.h"
#include "HistoryWriter.h"

namespace zulhost {

static const int64_t kSpans[] = {HistoryStore::kHour, HistoryStore::kDay, 7 * HistoryStore::kDay,
                                 365 * HistoryStore::kDay};

HistoryChart::HistoryChart(HistoryStore& history, QWidget* parent) : QWidget(parent), history_(history)
{
    span_ = new QComboBox(this);
    span_->setObjectName("cbHistorySpan");
    span_->addItems({tr("Last hour"), tr("Last day"), tr("Last week"), tr("Last year"), tr("Range"), tr("All values")});
    span_->setCurrentIndex(int(Span::Values));
    from_ = new QDateTimeEdit(this);
    from_->setObjectName("dtHistoryFrom");
    to_ = new QDateTimeEdit(this);
    to_->setObjectName("dtHistoryTo");
    for (QDateTimeEdit* e : {from_, to_}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat("yyyy-MM-dd HH:mm");
    }
    const QDateTime now = QDateTime::currentDateTime();
    from_->setDateTime(now.addDays(-1));
    to_->setDateTime(now);
    note_ = new QLabel(this);
    note_->setObjectName("lblHistory");

    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    timeAxis_ = new QDateTimeAxis;
    valueAxis_ = new QValueAxis;
    chart->addAxis(timeAxis_, Qt::AlignBottom);
    chart->addAxis(valueAxis_, Qt::AlignLeft);
    view_ = new QChartView(chart, this);
    view_->setObjectName("chartHistory");
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setMinimumHeight(180);

    auto* bar = new QHBoxLayout;
    bar->addWidget(span_);
    bar->addWidget(from_);
    bar->addWidget(to_);
    bar->addWidget(note_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(view_, 1);

    connect(span_, &QComboBox::currentIndexChanged, this, &HistoryChart::spanChanged);
    connect(from_, &QDateTimeEdit::editingFinished, this, [this] { refresh(); });
    connect(to_, &QDateTimeEdit::editingFinished, this, [this] { refresh(); });
    // New values reach the store within a second or so: the chart follows them at leisure.
    follow_ = new QTimer(this);
    follow_->setInterval(5000);
    connect(follow_, &QTimer::timeout, this, [this] {
        if (isVisible() && span_->currentIndex() != int(Span::Range)) refresh();
    });
    follow_->start();
    spanChanged();
}

QChart* HistoryChart::chart() const { return view_->chart(); }

void HistoryChart::setVariables(const QStringList& identifiers)
{
    if (identifiers == identifiers_) return;
    identifiers_ = identifiers;
    refresh();
}

void HistoryChart::setSpan(Span span) { span_->setCurrentIndex(int(span)); }

void HistoryChart::setRange(int64_t from, int64_t to)
{
    from_->setDateTime(QDateTime::fromMSecsSinceEpoch(from));
    to_->setDateTime(QDateTime::fromMSecsSinceEpoch(to));
    span_->setCurrentIndex(int(Span::Range));
    refresh();
}

void HistoryChart::spanChanged()
{
    const bool range = span_->currentIndex() == int(Span::Range);
    from_->setVisible(range);
    to_->setVisible(range);
    refresh();
}

void HistoryChart::refresh(int buckets)
{
    QChart* c = chart();
    c->removeAllSeries();
    segments_ = 0;

    int64_t to = HistoryWriter::now();
    int64_t from = 0;
    const int span = span_->currentIndex();
    if (span == int(Span::Range)) {
        from = from_->dateTime().toMSecsSinceEpoch();
        to = to_->dateTime().toMSecsSinceEpoch();
    } else if (span == int(Span::Values)) {
        // The oldest value shown, no more than a year back; a quarter of an hour at least.
        from = to - HistoryStore::kHour / 4;
        for (const QString& id : identifiers_)
            if (auto oldest = history_.oldestValue(id.toStdString())) from = std::min(from, *oldest);
        from = std::max(from, to - kSpans[int(Span::Year)]);
    } else {
        from = to - kSpans[span];
    }
    if (to <= from) {
        note_->setText(tr("The range ends before it starts."));
        return;
    }
    if (buckets <= 0) buckets = std::max(100, int(c->plotArea().width() > 0 ? c->plotArea().width() : view_->width()));

    QDateTimeAxis* timeAxis = timeAxis_;
    QValueAxis* valueAxis = valueAxis_;
    const TimeTicks timeTicks = roundTimeTicks(from, to, QDateTime::fromMSecsSinceEpoch(to).offsetFromUtc() * 1000LL);
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(timeTicks.from), QDateTime::fromMSecsSinceEpoch(timeTicks.to));
    timeAxis->setFormat(timeTicks.step >= HistoryStore::kDay                  ? "yyyy-MM-dd"
                        : timeTicks.to - timeTicks.from <= HistoryStore::kDay ? "HH:mm"
                                                                              : "MM-dd HH:mm");
    timeAxis->setTickCount(timeTicks.count);

    QStringList units;
    double lo = INFINITY, hi = -INFINITY;
    bool summaries = false;
    int shown = 0;
    for (int v = 0; v < identifiers_.size(); ++v) {
        const std::string id = identifiers_[v].toStdString();
        const auto series = history_.series(id);
        if (!series) continue;
        const QString unit = unitOf_ ? QString::fromStdString(unitOf_(id)) : QString();
        if (!unit.isEmpty() && !units.contains(unit)) units << unit;
        const auto data = history_.buckets(id, from, to, buckets);
        if (data.empty()) continue;
        ++shown;
        const int64_t gap = historyGap(history_.usualInterval(id), from, to, buckets);
        const QColor colour = QColor::fromHsv((v * 67 + 210) % 360, 200, 200);
        QColor bandColour = colour;
        bandColour.setAlpha(70);

        size_t start = 0;
        while (start < data.size()) {
            size_t end = start + 1;
            while (end < data.size() && data[end].first - data[end - 1].last <= gap) ++end;
            auto* line = new QLineSeries;
            auto* upper = new QLineSeries;
            auto* lower = new QLineSeries;
            bool band = false;
            for (size_t i = start; i < end; ++i) {
                const HistoryBucket& b = data[i];
                const double t = double(b.first + (b.last - b.first) / 2);
                line->append(t, b.mean);
                upper->append(t, b.max);
                lower->append(t, b.min);
                band = band || b.count > 1;
                summaries = summaries || b.summary;
                lo = std::min(lo, b.min);
                hi = std::max(hi, b.max);
            }
            if (end - start == 1) {
                // A lone value between two gaps: a short stroke, so it can be seen.
                const double t = line->at(0).x(), y = line->at(0).y();
                line->append(t + double(std::max<int64_t>((to - from) / buckets, 1)), y);
            }
            if (band) {
                auto* area = new QAreaSeries(upper, lower);
                // An area series does not own its bounds: they go with it.
                upper->setParent(area);
                lower->setParent(area);
                area->setName(identifiers_[v] + tr(" min–max"));
                area->setPen(Qt::NoPen);
                area->setBrush(bandColour);
                c->addSeries(area);
                area->attachAxis(timeAxis);
                area->attachAxis(valueAxis);
                if (start != 0) c->legend()->markers(area).value(0)->setVisible(false);
            } else {
                delete upper;
                delete lower;
            }
            line->setName(identifiers_[v]);
            line->setPen(QPen(colour, 1.5));
            c->addSeries(line);
            line->attachAxis(timeAxis);
            line->attachAxis(valueAxis);
            if (start != 0) c->legend()->markers(line).value(0)->setVisible(false);
            ++segments_;
            start = end;
        }
    }
    const ValueTicks valueTicks = std::isfinite(lo) ? roundValueTicks(lo, hi) : roundValueTicks(0, 1);
    valueAxis->setRange(valueTicks.min, valueTicks.max);
    valueAxis->setTickCount(valueTicks.count);
    valueAxis->setLabelFormat(valueTicks.step < 1 ? (valueTicks.step * 10 == std::round(valueTicks.step * 10) ? "%.1f" : "%.2f") : "%.0f");
    valueAxis->setTitleText(units.size() == 1 ? units.front() : QString());
    if (identifiers_.isEmpty())
        note_->setText(tr("Select a variable to see its history."));
    else if (!shown)
        note_->setText(tr("No values in this range."));
    else
        note_->setText(summaries ? tr("Shaded: lowest to highest value; older values are kept as hourly summaries.")
                                 : QString());
}

} // namespace zulhost
