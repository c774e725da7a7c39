// The main window over a kernel with the test plug-ins: the tree, the instance commands through
// the dialog seams, the live variables, the log, and a picture of it.
#include <cmath>
#include <filesystem>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include "HostDialogs.h"
#include "HostTestSupport.h"
#include "MainWindow.h"
#include "ZULDateTime.h"

namespace zulhost::test {
namespace {

// Runs the event loop until `done` or a generous deadline (which only proves "no hang").
template <class F>
static bool waitFor(F done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class HostWindow : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        window_ = std::make_unique<MainWindow>(host_.Host());
        window_->resize(1000, 640);
        window_->show();
        tree_ = window_->findChild<QTreeWidget*>("treeInstances");
        table_ = window_->findChild<QTableWidget*>("tblVariables");
        log_ = window_->findChild<QPlainTextEdit*>("mmLog");
        ASSERT_TRUE(tree_ && table_ && log_);
    }
    void TearDown() override
    {
        window_.reset();
        HostDialogs::restoreDefaults();
        KernelFixture::TearDown();
    }
    void settle() { waitFor([] { return true; }), QCoreApplication::processEvents(); }
    QTreeWidgetItem* itemOf(uint16_t id)
    {
        for (QTreeWidgetItemIterator it(tree_); *it; ++it)
            if ((*it)->text(1).toUInt() == id) return *it;
        return nullptr;
    }
    int rowOf(const QString& identifier)
    {
        for (int r = 0; r < table_->rowCount(); ++r)
            if (table_->item(r, 0)->text() == identifier) return r;
        return -1;
    }

    std::unique_ptr<MainWindow> window_;
    QTreeWidget* tree_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

TEST_F(HostWindow, TreeShowsDevicesBelowTheirPort)
{
    const uint16_t io = create(kTestIOGuid, "USB port");
    const uint16_t dev = create(kTestDeviceGuid, "Kitchen", io);
    const uint16_t loose = create(kTestDeviceGuid, "Spare");
    ASSERT_TRUE(waitFor([&] { return itemOf(loose) != nullptr; }));
    ASSERT_EQ(tree_->topLevelItemCount(), 2);
    QTreeWidgetItem* port = itemOf(io);
    ASSERT_EQ(port->childCount(), 1);
    EXPECT_EQ(port->child(0), itemOf(dev));
    EXPECT_EQ(port->text(0), "USB port");
    EXPECT_EQ(port->text(2), "TestIO");
    EXPECT_EQ(itemOf(dev)->text(0), "Kitchen");
    EXPECT_EQ(itemOf(loose)->parent(), nullptr);
}

TEST_F(HostWindow, AddRenameConfigureDelete)
{
    const uint16_t io = create(kTestIOGuid, "USB port");
    std::vector<uint16_t> offeredParents;
    HostDialogs::addInstance = [&](QWidget*, const AddInstanceOffer& offer) -> std::optional<AddInstanceChoice> {
        for (auto& p : offer.parents)
            if (offer.parentAllowed(kTestDeviceGuid, p.module)) offeredParents.push_back(p.id);
        return AddInstanceChoice{kTestDeviceGuid, "Kitchen", io};
    };
    window_->findChild<QPushButton*>("btnAddInstance")->click();
    EXPECT_EQ(offeredParents, std::vector<uint16_t>{io});
    const uint16_t dev = window_->selectedInstance();
    ASSERT_NE(dev, 0);
    ASSERT_TRUE(host_->instance(dev));
    EXPECT_EQ(host_->instance(dev)->parent, io);
    EXPECT_EQ(itemOf(dev)->parent(), itemOf(io));

    HostDialogs::askText = [](QWidget*, const QString&, const QString&, const QString& text) -> std::optional<QString> {
        EXPECT_EQ(text, "Kitchen");
        return QString("Kitchen sensor");
    };
    window_->findChild<QPushButton*>("btnRename")->click();
    EXPECT_EQ(host_->instance(dev)->name, "Kitchen sensor");
    EXPECT_EQ(itemOf(dev)->text(0), "Kitchen sensor");

    plugins_.clear();
    window_->findChild<QPushButton*>("btnConfigure")->click();
    ASSERT_EQ(plugins_.events("ShowPropertyPage").size(), 1u);

    // Deleting with the page shown: the page goes first, then the instance.
    bool asked = false;
    HostDialogs::confirm = [&](QWidget*, const QString&, const QString& question) {
        asked = true;
        EXPECT_TRUE(question.contains("Kitchen sensor"));
        return true;
    };
    window_->findChild<QPushButton*>("btnDelete")->click();
    EXPECT_TRUE(asked);
    auto destroyed = plugins_.events("Destroy");
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_FALSE(destroyed[0].pageShown);
    EXPECT_EQ(itemOf(dev), nullptr);
    EXPECT_FALSE(host_->store().instance(dev));
}

TEST_F(HostWindow, DeleteNotConfirmedKeepsTheInstance)
{
    const uint16_t io = create(kTestIOGuid, "USB port");
    ASSERT_TRUE(waitFor([&] { return itemOf(io) != nullptr; }));
    window_->selectInstance(io);
    HostDialogs::confirm = [](QWidget*, const QString&, const QString&) { return false; };
    window_->findChild<QPushButton*>("btnDelete")->click();
    EXPECT_TRUE(host_->instance(io));
}

TEST_F(HostWindow, VariablesFollowValuesWrittenByOtherThreads)
{
    ASSERT_EQ(variables()->CreateVariable("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    ASSERT_TRUE(waitFor([&] { return rowOf("Kitchen.Temp") >= 0; }));
    const int row = rowOf("Kitchen.Temp");
    EXPECT_EQ(table_->item(row, 1)->text(), "float");
    EXPECT_EQ(table_->item(row, 2)->text(), "never set");
    EXPECT_EQ(table_->item(row, 5)->text(), "");

    IZULVariableManager* v = variables();
    std::thread reader([v] { v->SetVariableFloat("Kitchen.Temp", 21.5f); });
    reader.join();
    ASSERT_TRUE(waitFor([&] { return table_->item(row, 2)->text() == "21.5"; }));
    EXPECT_FALSE(table_->item(row, 4)->text().isEmpty());
    EXPECT_TRUE(table_->item(row, 5)->text().endsWith(" s")) << table_->item(row, 5)->text().toStdString();
}

TEST_F(HostWindow, LogViewShowsTheKernelsLinesEachOnce)
{
    // Written before the window opened.
    EXPECT_EQ(log_->toPlainText().count("INFO  [TestIO] Register"), 1);
    host_->kernel()->LogMessage(LOG_INFO, "TMEX #3", "Interface Create");
    ASSERT_TRUE(waitFor([&] { return log_->toPlainText().contains("INFO  [TMEX #3] Interface Create"); }));
    settle();
    EXPECT_EQ(log_->toPlainText().count("INFO  [TestIO] Register"), 1);
}

TEST_F(HostWindow, PictureOfTheMainWindow)
{
    const uint16_t io = create(kTestIOGuid, "USB port (DS2480B)");
    create(kTestDeviceGuid, "Kitchen", io);
    create(kTestDeviceGuid, "Living room", io);
    const uint16_t io2 = create(kTestIOGuid, "Garage port");
    create(kTestDeviceGuid, "Garage", io2);
    IZULVariableManager* v = variables();
    v->CreateVariable("Kitchen.Temp", VAR_TYPE_FLOAT);
    v->CreateVariable("LivingRoom.Temp", VAR_TYPE_FLOAT);
    v->CreateVariable("Garage.Temp", VAR_TYPE_FLOAT);
    v->CreateVariable("Heating.On", VAR_TYPE_BOOLEAN);
    v->SetVariableFloat("Kitchen.Temp", 21.5f);
    v->SetVariableFloat("LivingRoom.Temp", 20.875f);
    v->SetVariableFloat("Garage.Temp", 7.25f);
    v->SetVariableBoolean("Heating.On", true);
    host_->kernel()->LogMessage(LOG_INFO, "TMEX", "Register");
    host_->kernel()->LogMessage(LOG_INFO, "OneWire", "Register");
    ASSERT_TRUE(waitFor([&] { return rowOf("Heating.On") >= 0 && table_->item(rowOf("Garage.Temp"), 2)->text() == "7.25"; }));
    window_->selectInstance(io);
    QCoreApplication::processEvents();

    const std::string folder = HOST_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    const QString file = QString::fromStdString(folder + "/host-main-window.png");
    // The newest lines are in view, from their first column.
    EXPECT_EQ(log_->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(log_->verticalScrollBar()->value(), log_->verticalScrollBar()->maximum());
    ASSERT_TRUE(window_->grab().save(file));
    EXPECT_GT(std::filesystem::file_size(file.toStdString()), 10000u);
}

// The demo's six variables at the window's default size: every text whole in its column, the
// state of each variable's instance beside its value.
TEST_F(HostWindow, DemoVariablesWholeAtTheDefaultSize)
{
    QApplication::setFont(QFont("DejaVu Sans", 9));
    const uint16_t io = create(kTestIOGuid, "Demo bus");
    struct Row {
        const char* variable;
        float value;
        const char* health; // "": no health declared
        int period;
        double age;         // seconds
        const char* state;
    } rows[] = {
        {"Demo.LivingRoom", 21.5f, "ok", 60, 5, "ok"},
        {"Demo.Bedroom", 19.0625f, "ok", 60, 60, "ok"},
        {"Demo.OutsideNorthWall", -4.5f, "failing", 60, 30, "failing"},
        {"Demo.BoilerRoom", 23.25f, "ok", 60, 121, "stale"},
        {"Demo.Cellar", 12.75f, "never read", 60, -1, "never read"},
        {"Demo.Kitchen", 20.875f, "", 0, 2 * 86400, "ok"}, // no period: never stale
    };
    const double now = ZULNow();
    for (const Row& r : rows) {
        const uint16_t id = create(kTestDeviceGuid, r.variable, io);
        ASSERT_EQ(variables()->CreateVariable(r.variable, VAR_TYPE_FLOAT), ZUL_OK);
        const SettingWriter write = serviceWriter(settings(), id);
        declareSensor(write, {"28000004B7E9D1AA", io, r.variable, r.period});
        if (*r.health) write("Declared/Health", "State", SettingValue::ofString(r.health));
        if (std::string(r.health) == "failing")
            write("Declared/Health", "LastCause", SettingValue::ofString("no device answers the reset"));
        if (r.age >= 0) {
            VariableValue v;
            v.real = r.value;
            ASSERT_TRUE(host_->store().setVariable(r.variable, VAR_TYPE_FLOAT, v, now - r.age / 86400.0));
        }
    }
    MainWindow window(host_.Host()); // its own default size
    window.show();
    auto* table = window.findChild<QTableWidget*>("tblVariables");
    ASSERT_TRUE(waitFor([&] { return table->rowCount() == int(std::size(rows)); }));
    settle();
    const QFontMetrics metrics(table->font());
    auto row = [&](const char* identifier) {
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->text() == identifier) return r;
        return -1;
    };
    for (const Row& r : rows) {
        const int at = row(r.variable);
        ASSERT_GE(at, 0) << r.variable;
        EXPECT_EQ(table->item(at, 3)->text().toStdString(), r.state) << r.variable;
        // Every text fits its column and every row is in view, without a scrollbar.
        for (int c = 0; c < table->columnCount(); ++c) {
            const QString text = table->item(at, c)->text();
            EXPECT_LE(metrics.horizontalAdvance(text) + 6, table->columnWidth(c)) << text.toStdString();
        }
        EXPECT_LE(table->rowViewportPosition(at) + table->rowHeight(at), table->viewport()->height()) << r.variable;
    }
    EXPECT_EQ(table->item(row("Demo.Bedroom"), 2)->text(), "19.0625 \u00B0C");
    EXPECT_EQ(table->item(row("Demo.OutsideNorthWall"), 3)->toolTip(), "no device answers the reset");
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    // Today's change as a time of day, an older one as its date.
    if (std::floor(now - 5.0 / 86400) == std::floor(ZULNow())) { // not just past midnight
        EXPECT_FALSE(table->item(row("Demo.LivingRoom"), 4)->text().contains(QString::number(QDate::currentDate().year())));
    }
    EXPECT_EQ(table->item(row("Demo.Kitchen"), 4)->text(), ZULShortDateText(ZULDateTimeToQt(now - 2)));
    EXPECT_EQ(table->item(row("Demo.Cellar"), 4)->text(), "-");
    std::filesystem::create_directories(HOST_SCREENSHOT_DIR);
    ASSERT_TRUE(window.grab().save(QString::fromStdString(std::string(HOST_SCREENSHOT_DIR) + "/host-main-window-states.png")));
}

// A full disk is said in the status bar while it lasts.
TEST(HostWindowStore, StatusBarSaysWhileTheStoreCannotBeWritten)
{
    onSmallDisk(4 << 20, [](const std::string& folder) {
        HostKernel kernel(testConfig(folder));
        kernel.start();
        MainWindow window(kernel);
        window.show();
        auto* label = window.findChild<QLabel*>("lblStoreProblem");
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->isHidden());
        ASSERT_EQ(kernel.variables().create("Hall.Temp", VAR_TYPE_FLOAT), ZUL_OK);
        fillDisk(folder);
        VariableValue v;
        for (int i = 0; i < 200 && !kernel.store().writeProblem(); ++i) {
            v.real = i;
            ASSERT_EQ(kernel.variables().set("Hall.Temp", VAR_TYPE_FLOAT, v), ZUL_OK);
        }
        window.refreshStoreProblem();
        EXPECT_FALSE(label->isHidden());
        EXPECT_TRUE(label->text().startsWith("The store cannot be written: the disk is full since ")) << label->text().toStdString();

        std::filesystem::remove(folder + "/filler");
        ASSERT_EQ(kernel.variables().set("Hall.Temp", VAR_TYPE_FLOAT, v), ZUL_OK);
        window.refreshStoreProblem();
        EXPECT_TRUE(label->isHidden());
        kernel.shutdown();
    });
}

} // namespace
} // namespace zulhost::test
