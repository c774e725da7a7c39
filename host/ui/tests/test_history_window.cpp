// The history in the main window: the chart of the selected variable with its band, its unit
// and its gaps, a picture of it, and deleting a variable with or without its history.
#include <cmath>
#include <filesystem>

#include <QAreaSeries>
#include <QChart>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QTableWidget>
#include <QValueAxis>

#include "HistoryChart.h"
#include "HostDialogs.h"
#include "HostTestSupport.h"
#include "MainWindow.h"

namespace zulhost::test {
namespace {

constexpr int64_t kHour = HistoryStore::kHour;
constexpr int64_t kDay = HistoryStore::kDay;
constexpr int64_t kMinute = 60'000;

class HistoryWindow : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        window_ = std::make_unique<MainWindow>(host_.Host());
        window_->resize(1100, 820);
        window_->show();
        table_ = window_->findChild<QTableWidget*>("tblVariables");
        chart_ = window_->findChild<HistoryChart*>();
        ASSERT_TRUE(table_ && chart_);
    }
    void TearDown() override
    {
        window_.reset();
        HostDialogs::restoreDefaults();
        KernelFixture::TearDown();
    }
    // A week of a wall's temperature every minute, six hours of it missing, the days before
    // the last two kept as hourly summaries only.
    void fillWeek(const char* id, int64_t now)
    {
        ASSERT_EQ(host_->variables().create(id, VAR_TYPE_FLOAT), ZUL_OK);
        std::vector<HistoryValue> values;
        for (int64_t t = now - 7 * kDay; t < now; t += kMinute) {
            if (t >= now - 3 * kDay && t < now - 3 * kDay + 6 * kHour) continue;
            const double day = double((t / kMinute) % 1440) / 1440.0;
            HistoryValue v{id, VAR_TYPE_FLOAT, {}, t};
            v.value.real = 4 + 6 * std::sin(6.2832 * day) + double((t / kMinute) % 7) * 0.3;
            values.push_back(v);
        }
        ASSERT_TRUE(host_->history().append(values));
        ASSERT_TRUE(host_->history().setRetention({2, 365}));
        host_->historyWriter().runRetention();
        // The unit as a sensor instance declares it; the open window follows.
        ASSERT_TRUE(serviceWriter(settings(), create(kTestDeviceGuid, "Wall sensor"))("Declared/Units", id,
                                                                                    SettingValue::ofString("°C")));
    }
    int rowOf(const QString& identifier)
    {
        for (int r = 0; r < table_->rowCount(); ++r)
            if (table_->item(r, 0)->text() == identifier) return r;
        return -1;
    }

    std::unique_ptr<MainWindow> window_;
    QTableWidget* table_ = nullptr;
    HistoryChart* chart_ = nullptr;
};

TEST_F(HistoryWindow, ChartOfTheSelectedVariableWithBandUnitAndGap)
{
    const int64_t now = HistoryWriter::now();
    fillWeek("North.Wall", now);
    QCoreApplication::processEvents();
    window_->selectVariable("North.Wall");
    chart_->setSpan(HistoryChart::Span::Week);
    QCoreApplication::processEvents();
    chart_->refresh(600);

    // Two pieces of line: before and after the missing six hours.
    EXPECT_EQ(chart_->segmentCount(), 2);
    int bands = 0, lines = 0;
    for (QAbstractSeries* s : chart_->chart()->series()) {
        if (qobject_cast<QAreaSeries*>(s)) ++bands;
        if (qobject_cast<QLineSeries*>(s)) ++lines;
    }
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(bands, 2);
    auto axes = chart_->chart()->axes(Qt::Vertical);
    ASSERT_EQ(axes.size(), 1);
    EXPECT_EQ(axes[0]->titleText(), QString("°C"));
    auto* values = qobject_cast<QValueAxis*>(axes[0]);
    ASSERT_TRUE(values);
    EXPECT_LT(values->min(), -1.9);
    EXPECT_GT(values->max(), 11.7);

    chart_->refresh();
    const std::string folder = HOST_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    const QString file = QString::fromStdString(folder + "/host-history-chart.png");
    ASSERT_TRUE(window_->grab().save(file));
    EXPECT_GT(std::filesystem::file_size(file.toStdString()), 10000u);

    // A day within the raw period: no gap there, the last day's values only.
    chart_->setSpan(HistoryChart::Span::Day);
    chart_->refresh(300);
    EXPECT_EQ(chart_->segmentCount(), 1);
}

// A variable with forty minutes of values: the chart's first range shows them across its width,
// not as a stroke at the right end of a day, with its ticks on round values and times.
TEST_F(HistoryWindow, TheFirstRangeShowsTheValuesThereAre)
{
    const int64_t now = HistoryWriter::now();
    const int64_t first = now - 40 * kMinute;
    ASSERT_EQ(host_->variables().create("Hall.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    std::vector<HistoryValue> values;
    for (int64_t t = first; t < now; t += kMinute) {
        HistoryValue v{"Hall.Temp", VAR_TYPE_FLOAT, {}, t};
        v.value.real = 19.0625 + double((t - first) / kMinute) * 0.137;
        values.push_back(v);
    }
    ASSERT_TRUE(host_->history().append(values));
    QCoreApplication::processEvents();
    window_->selectVariable("Hall.Temp");
    chart_->refresh(300);
    ASSERT_EQ(chart_->segmentCount(), 1);
    auto* time = qobject_cast<QDateTimeAxis*>(chart_->chart()->axes(Qt::Horizontal).value(0));
    auto* value = qobject_cast<QValueAxis*>(chart_->chart()->axes(Qt::Vertical).value(0));
    ASSERT_TRUE(time && value);
    const int64_t from = time->min().toMSecsSinceEpoch(), to = time->max().toMSecsSinceEpoch();
    EXPECT_LE(from, first);
    EXPECT_GE(to, now - kMinute);
    EXPECT_LT(to - from, 2 * kHour); // the values fill more than a third of the width
    // Round times: whole minutes of the local clock, evenly split by the ticks.
    const int64_t step = (to - from) / (time->tickCount() - 1);
    EXPECT_EQ((from + time->min().offsetFromUtc() * 1000LL) % (5 * kMinute), 0);
    EXPECT_EQ(step % (5 * kMinute), 0);
    // Round values: the ends and every tick on a multiple of the step.
    const double valueStep = (value->max() - value->min()) / (value->tickCount() - 1);
    EXPECT_NEAR(std::remainder(value->min(), valueStep), 0.0, 1e-9);
    const double factor = valueStep / std::pow(10.0, std::floor(std::log10(valueStep) + 1e-9));
    EXPECT_TRUE(std::abs(factor - 1) < 1e-6 || std::abs(factor - 2) < 1e-6 || std::abs(factor - 2.5) < 1e-6 ||
                std::abs(factor - 5) < 1e-6)
        << valueStep;
}

TEST_F(HistoryWindow, DeletingAVariableAsksAboutItsHistory)
{
    for (const char* id : {"Keep.Me", "Drop.Me", "Stay.Me"}) {
        ASSERT_EQ(host_->variables().create(id, VAR_TYPE_FLOAT), ZUL_OK);
        VariableValue v;
        v.real = 1.5;
        ASSERT_EQ(host_->variables().set(id, VAR_TYPE_FLOAT, v), ZUL_OK);
    }
    host_->historyWriter().flush();
    QCoreApplication::processEvents();
    struct Case {
        const char* id;
        int answer;
        bool variableLeft, historyLeft;
    } cases[] = {{"Keep.Me", 0, false, true}, {"Drop.Me", 1, false, false}, {"Stay.Me", -1, true, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.id);
        QStringList offered;
        HostDialogs::choose = [&](QWidget*, const QString&, const QString&, const QStringList& answers) {
            offered = answers;
            return c.answer;
        };
        table_->clearSelection();
        window_->selectVariable(c.id);
        window_->deleteVariable();
        EXPECT_EQ(offered.size(), 2);
        EXPECT_EQ(host_->store().variable(c.id).has_value(), c.variableLeft);
        EXPECT_EQ(host_->history().series(c.id).has_value(), c.historyLeft);
    }
}

} // namespace
} // namespace zulhost::test
