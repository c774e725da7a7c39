// The queue page: the list's rows and cell texts, the page's controls, its refresh while shown,
// and a picture of it.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "ArbiterHarness.h"
#include "FPropertyPage.h"
#include "QueueModel.h"
#include "UUtils.h"

namespace {

TQueueItem Item(uint16_t id, uint8_t status, double queued = 45000.5, uint8_t origin = QUEUE_ORIGIN_REQUEST)
{
    TQueueItem item{};
    item.InstanceID = id;
    item.Queued = queued;
    item.Status = status;
    item.Origin = origin;
    return item;
}

std::vector<std::vector<QString>> Texts(const QAbstractItemModel& model)
{
    std::vector<std::vector<QString>> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        std::vector<QString> row;
        for (int c = 0; c < model.columnCount(); ++c) row.push_back(model.index(r, c).data().toString());
        rows.push_back(row);
    }
    return rows;
}

TEST(BusGateQueueModel, RowsAndCellTexts)
{
    const double when = 45000.75; // 13 March 2023, 18:00:00
    const QString queued = DateTimeText(when);
    struct Case {
        const char* name;
        std::vector<TQueueItem> items;
        std::vector<std::vector<QString>> texts;
    };
    const Case cases[] = {
        {"empty queue", {}, {}},
        {"head running, rest waiting",
         {Item(7, QUEUE_STATUS_RUNNING, when), Item(3, QUEUE_STATUS_WAITING, when), Item(65535, QUEUE_STATUS_WAITING, when)},
         {{"0", "7", queued, "Running"}, {"1", "3", queued, "Waiting"}, {"2", "65535", queued, "Waiting"}}},
        {"one instance twice",
         {Item(4, QUEUE_STATUS_WAITING, when), Item(4, QUEUE_STATUS_WAITING, when)},
         {{"0", "4", queued, "Waiting"}, {"1", "4", queued, "Waiting"}}},
        {"unknown status", {Item(1, 2, when)}, {{"0", "1", queued, ""}}},
        {"put in by the alarm search",
         {Item(5, QUEUE_STATUS_RUNNING, when, QUEUE_ORIGIN_ALARM), Item(6, QUEUE_STATUS_WAITING, when, QUEUE_ORIGIN_ALARM)},
         {{"0", "5", queued, "Running (alarm)"}, {"1", "6", queued, "Waiting (alarm)"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueModel model;
        model.SetItems(c.items);
        EXPECT_EQ(model.columnCount(), 4);
        EXPECT_EQ(Texts(model), c.texts);
    }
    QueueModel model;
    const char* captions[] = {"Index", "InstanceID", "Queued", "Status"};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), captions[c]);
    EXPECT_FALSE(queued.isEmpty());
}

TEST(BusGateQueueModel, FollowsSnapshotsUnderTheModelTester)
{
    QueueModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int changedSignals = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changedSignals; });
    const std::vector<std::vector<TQueueItem>> snapshots = {
        {Item(1, 0), Item(2, 0)},
        {Item(1, 1), Item(2, 0), Item(3, 0)}, // head granted, one more
        {Item(1, 1), Item(2, 0), Item(3, 0)}, // unchanged
        {Item(2, 1)},                         // two gone, the rest moved up
        {},
        {Item(5, 0)},
    };
    for (const auto& snapshot : snapshots) {
        model.SetItems(snapshot);
        ASSERT_EQ(model.rowCount(), static_cast<int>(snapshot.size()));
        for (size_t r = 0; r < snapshot.size(); ++r) {
            EXPECT_EQ(model.index(static_cast<int>(r), 1).data().toString(), QString::number(snapshot[r].InstanceID));
            EXPECT_EQ(model.index(static_cast<int>(r), 0).data().toString(), QString::number(r));
        }
    }
    EXPECT_EQ(changedSignals, 2); // only snapshots that changed rows both had
}

// An IZULTMEX that hands out a set queue and counts what the page asks of it.
class FakeTMEX final : public IZULTMEX {
public:
    std::vector<TQueueItem> queue;
    int getQueueCalls = 0;
    int showDebugCalls = 0;
    int refs = 0;

    ZULResult QueryInterface(const ZULGUID&, void** out) override { *out = nullptr; return ZUL_E_NOINTERFACE; }
    uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
    uint32_t Release() override { return static_cast<uint32_t>(--refs); }
    ZULResult ReceiveMessage(int32_t) override { return ZUL_E_FAIL; }
    ZULResult SetMessageHandlers(TZULMessageHandlers*) override { return ZUL_E_NOTIMPL; }
    ZULResult ShowPropertyPage() override { return ZUL_E_NOTIMPL; }
    ZULResult HidePropertyPage() override { return ZUL_E_NOTIMPL; }
    ZULResult LoadSettings() override { return ZUL_OK; }
    ZULResult SaveSettings() override { return ZUL_OK; }
    ZULResult Reserved1(int32_t) override { return ZUL_OK; }
    ZULResult Reserved2(int32_t) override { return ZUL_OK; }
    ZULResult GetQueue(TQueueItems* items, int32_t* count) override
    {
        ++getQueueCalls;
        *items = nullptr;
        *count = static_cast<int32_t>(queue.size());
        if (!queue.empty()) {
            *items = static_cast<TQueueItem*>(std::malloc(queue.size() * sizeof(TQueueItem)));
            std::memcpy(*items, queue.data(), queue.size() * sizeof(TQueueItem));
        }
        return ZUL_OK;
    }
    ZULResult ShowDebug() override { ++showDebugCalls; return ZUL_OK; }
};

TEST(BusGateQueuePage, FormAndControls)
{
    TfrmPropertyPage page;
    EXPECT_EQ(page.windowTitle(), "TMEX - Configuration");
    EXPECT_EQ(page.size(), QSize(443, 422));
    EXPECT_EQ(page.minimumSize(), page.maximumSize()); // fixed dialog border
    EXPECT_TRUE(page.isWindow());
    for (const char* name : {"pTop", "Image1", "Label1", "Label2", "Label3", "Bevel2", "VTQueue", "btnDebug", "btnOK"})
        EXPECT_NE(page.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(page.findChild<QLabel*>("Label1")->text(), "TMEX - Configuration");
    EXPECT_TRUE(page.findChild<QLabel*>("Label1")->font().bold());
    EXPECT_EQ(page.findChild<QLabel*>("Label2")->text(), "Synchronizes all TMEX Activities");
    EXPECT_EQ(page.findChild<QLabel*>("Label3")->text(), "The current Queue ist shown");
    EXPECT_FALSE(page.findChild<QLabel*>("Image1")->pixmap().isNull());
    EXPECT_EQ(page.findChild<QWidget*>("VTQueue")->geometry(), QRect(8, 72, 425, 249));
    EXPECT_EQ(page.findChild<QWidget*>("btnDebug")->geometry(), QRect(8, 392, 73, 22));
    EXPECT_EQ(page.findChild<QWidget*>("btnOK")->geometry(), QRect(360, 392, 73, 22));
    EXPECT_FALSE(page.findChild<QPushButton*>("btnDebug")->isHidden()); // made visible at creation
    EXPECT_FALSE(page.findChild<QPushButton*>("btnOK")->icon().isNull());

    auto* timer = page.findChild<QTimer*>("tmrUpdate");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);

    auto* tree = page.findChild<QTreeView*>("VTQueue");
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(tree->header()->isHidden());
    EXPECT_EQ(tree->model()->columnCount(), 4);
    EXPECT_EQ(tree->columnWidth(1), 100);
    EXPECT_EQ(tree->columnWidth(3), 75);
    EXPECT_EQ(tree->header()->sectionResizeMode(2), QHeaderView::Stretch);
    EXPECT_TRUE(tree->header()->sectionsMovable());
}

TEST(BusGateQueuePage, RefreshesOnlyWhileShown)
{
    FakeTMEX tmex;
    tmex.queue = {Item(3, QUEUE_STATUS_RUNNING), Item(5, QUEUE_STATUS_WAITING)};
    TfrmPropertyPage page;
    page.SetArbiter(ZULPtr<IZULTMEX>::share(&tmex));
    auto* timer = page.findChild<QTimer*>("tmrUpdate");
    EXPECT_EQ(tmex.getQueueCalls, 0);

    page.show();
    EXPECT_EQ(tmex.getQueueCalls, 1); // at once
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(page.Model()->rowCount(), 2);
    EXPECT_EQ(page.Model()->index(0, 3).data().toString(), "Running");

    // Then once a second (generous bound).
    tmex.queue.push_back(Item(3, QUEUE_STATUS_WAITING));
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.Model()->rowCount() == 3; }, 10000));
    EXPECT_GE(tmex.getQueueCalls, 2);

    // Closed by the user with OK: hidden, not destroyed, no refresh.
    QTest::mouseClick(page.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    EXPECT_FALSE(page.isVisible());
    EXPECT_FALSE(timer->isActive());
    const int calls = tmex.getQueueCalls;

    page.show();
    EXPECT_EQ(tmex.getQueueCalls, calls + 1);
    EXPECT_TRUE(timer->isActive());

    // The close box does the same.
    page.close();
    EXPECT_FALSE(page.isVisible());
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(tmex.getQueueCalls, calls + 1);

    page.SetArbiter(nullptr);
    EXPECT_EQ(tmex.refs, 0);
}

TEST(BusGateQueuePage, CentredOnTheHostsMainWindow)
{
    QMainWindow host;
    host.setGeometry(200, 150, 900, 700);
    host.show();
    TfrmPropertyPage page;
    page.show();
    const QPoint offset = page.frameGeometry().center() - host.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
}

TEST(BusGateQueuePage, DebugButtonShowsTheDebugWindow)
{
    FakeTMEX tmex;
    TfrmPropertyPage page;
    page.SetArbiter(ZULPtr<IZULTMEX>::share(&tmex));
    page.show();
    auto* debug = page.findChild<QPushButton*>("btnDebug");
    EXPECT_TRUE(debug->isVisible());
    QTest::mouseClick(debug, Qt::LeftButton);
    EXPECT_EQ(tmex.showDebugCalls, 1);
    page.SetArbiter(nullptr);
}

TEST(BusGateQueuePage, ShowsTheArbitersQueue)
{
    ArbiterHarness h;
    h.Request(1);
    h.Request(2);
    h.Request(1);
    h.Tick();
    ASSERT_EQ(h.module->ShowPropertyPage(), ZUL_OK);
    auto* page = static_cast<TfrmPropertyPage*>(h.arbiter->PropertyPage());
    auto* tree = page->findChild<QTreeView*>("VTQueue");
    const std::vector<std::vector<QString>> texts = Texts(*tree->model());
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0][1], "1");
    EXPECT_EQ(texts[0][3], "Running");
    EXPECT_EQ(texts[1][1], "2");
    EXPECT_EQ(texts[1][3], "Waiting");
    EXPECT_EQ(texts[2][1], "1");
    EXPECT_EQ(texts[2][3], "Waiting");

    QTest::mouseClick(page->findChild<QPushButton*>("btnDebug"), Qt::LeftButton);
    EXPECT_TRUE(h.arbiter->DebugWindow()->isVisible());
    EXPECT_EQ(h.module->HidePropertyPage(), ZUL_OK);
}

// chkBulkConversion shows the stored setting at every showing and switches the arbiter at once;
// the arbiter stores it with its settings.
TEST(BusGateQueuePage, BulkConversionBox)
{
    const fake::FakeSettings::Key key{ArbiterHarness::kArbiterID, "Settings", "BulkConversion"};
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored 1" : "not stored");
        ArbiterHarness h({1, 2, 3}, true, ArbiterHarness::kArbiterID, [&](fake::FakeKernel& k) {
            if (stored) k.settings.integers[key] = 1;
        });
        ASSERT_EQ(h.module->ShowPropertyPage(), ZUL_OK);
        auto* page = static_cast<TfrmPropertyPage*>(h.arbiter->PropertyPage());
        auto* box = page->findChild<QCheckBox*>("chkBulkConversion");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->isChecked(), stored);
        EXPECT_EQ(h.kernel.settings.integers.count(key), stored ? 1u : 0u) << "showing stores nothing";

        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(h.arbiter->BulkConversion(), !stored);
        ASSERT_EQ(h.module->SaveSettings(), ZUL_OK);
        EXPECT_EQ(h.kernel.settings.integers[key], stored ? 0 : 1);
        EXPECT_EQ(h.module->HidePropertyPage(), ZUL_OK);

        ASSERT_EQ(h.module->ShowPropertyPage(), ZUL_OK);
        page = static_cast<TfrmPropertyPage*>(h.arbiter->PropertyPage());
        EXPECT_EQ(page->findChild<QCheckBox*>("chkBulkConversion")->isChecked(), !stored);
        EXPECT_EQ(h.module->HidePropertyPage(), ZUL_OK);
    }
}

TEST(BusGateQueuePage, Screenshot)
{
    ArbiterHarness h({3, 7, 12, 4711});
    for (uint16_t id : {7, 3, 12, 7, 4711}) h.Request(id);
    h.Tick();
    ASSERT_EQ(h.module->ShowPropertyPage(), ZUL_OK);
    QWidget* page = h.arbiter->PropertyPage();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    const QString dir = QStringLiteral(BUSGATE_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + QStringLiteral("/busgate-queue-page.png");
    const QPixmap picture = page->grab();
    EXPECT_EQ(picture.size(), QSize(443, 422) * picture.devicePixelRatio());
    EXPECT_TRUE(picture.save(file, "PNG"));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(h.module->HidePropertyPage(), ZUL_OK);
}

} // namespace
