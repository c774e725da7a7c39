// The chart of the history of one or more variables: all their values (the default), the last
// hour, day, week or year, or a range the user picks; the axes' ticks on round values and times. A line through the mean of each pixel's values, a band from their
// minimum to their maximum where a pixel stands for more than one value (always so where only
// hourly summaries are left), and a break in the line where readings failed: a stretch
// without values longer than twice the variable's usual interval. The database sums up each
// pixel, so a year of minute values draws as fast as a day. [UI thread]
#pragma once

#include <functional>
#include <string>

#include <QStringList>
#include <QWidget>

class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QValueAxis;
class QDateTimeEdit;
class QLabel;
class QTimer;

namespace zulhost {

class HistoryStore;

class HistoryChart : public QWidget {
    Q_OBJECT
public:
    // Values: from the oldest value of the variables shown (at most a year back) to now; the first.
    enum class Span { Hour, Day, Week, Year, Range, Values };

    explicit HistoryChart(HistoryStore& history, QWidget* parent = nullptr);

    void setVariables(const QStringList& identifiers);
    void setSpan(Span span);
    // The range shown when the span is Range; ms since the epoch.
    void setRange(int64_t from, int64_t to);
    // Draws the chart anew from the store, `buckets` wide (0: one per pixel of the plot).
    void refresh(int buckets = 0);

    // Where the chart learns a variable's unit for its axis: the units the instances declare in
    // the store.
    void setUnitSource(std::function<std::string(const std::string& identifier)> unitOf) { unitOf_ = std::move(unitOf); }

    QChart* chart() const;
    // The line pieces drawn for the variables (a break starts a new one), for tests.
    int segmentCount() const { return segments_; }

private:
    void spanChanged();

    HistoryStore& history_;
    QStringList identifiers_;
    QComboBox* span_ = nullptr;
    QDateTimeEdit* from_ = nullptr;
    QDateTimeEdit* to_ = nullptr;
    QLabel* note_ = nullptr;
    QChartView* view_ = nullptr;
    QTimer* follow_ = nullptr;
    QDateTimeAxis* timeAxis_ = nullptr;
    QValueAxis* valueAxis_ = nullptr;
    int segments_ = 0;
    std::function<std::string(const std::string&)> unitOf_;
};

} // namespace zulhost
