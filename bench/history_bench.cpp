// The history of a house of sensors: a store made by make-history-store.sh (its folder in
// ZUL_BENCH_STORE), opened, and charted for one variable over a year and over a day, as the
// window does it (one bucket per pixel, 1000 pixels), and with the chart widget drawn.
#include <cstdlib>
#include <string>

#include <QApplication>

#include <benchmark/benchmark.h>

#include "HistoryChart.h"
#include "History.h"
#include "HistoryWriter.h"

using namespace zulhost;

static std::string storeFile()
{
    const char* folder = std::getenv("ZUL_BENCH_STORE");
    return std::string(folder ? folder : "build/bench-store") + "/zulkernel.db";
}

static void OpenStore(benchmark::State& state)
{
    for (auto _ : state) {
        auto store = HostStore::open(storeFile());
        auto history = HistoryStore::open(storeFile());
        benchmark::DoNotOptimize(history.get());
    }
    auto history = HistoryStore::open(storeFile());
    const HistoryStats st = history->stats();
    state.counters["MiB"] = double(st.usedBytes) / 1048576.0;
    state.counters["values"] = double(st.values);
    state.counters["hours"] = double(st.hours);
}
BENCHMARK(OpenStore)->Unit(benchmark::kMillisecond);

static void ChartQuery(benchmark::State& state)
{
    auto history = HistoryStore::open(storeFile());
    const int64_t now = HistoryWriter::now();
    const int64_t span = state.range(0) * HistoryStore::kDay;
    size_t buckets = 0;
    for (auto _ : state) buckets = history->buckets("Bench.Sensor050", now - span, now, 1000).size();
    state.counters["buckets"] = double(buckets);
}
BENCHMARK(ChartQuery)->Arg(365)->Arg(1)->ArgName("days")->Unit(benchmark::kMillisecond);

static void ChartDrawn(benchmark::State& state)
{
    auto history = HistoryStore::open(storeFile());
    HistoryChart chart(*history);
    chart.resize(1100, 400);
    chart.setSpan(state.range(0) == 1 ? HistoryChart::Span::Day : HistoryChart::Span::Year);
    chart.setVariables({"Bench.Sensor050"});
    for (auto _ : state) {
        chart.refresh(1000);
        benchmark::DoNotOptimize(chart.grab());
    }
}
BENCHMARK(ChartDrawn)->Arg(365)->Arg(1)->ArgName("days")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
