// The main window over a kernel with the test plug-ins: the tree, the instance commands through
// the dialog seams, the live variables, the log, and a picture of it.
#include <filesystem>
#include <thread>

#include <QCoreApplication>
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
    EXPECT_EQ(table_->item(row, 4)->text(), "");

    IZULVariableManager* v = variables();
    std::thread reader([v] { v->SetVariableFloat("Kitchen.Temp", 21.5f); });
    reader.join();
    ASSERT_TRUE(waitFor([&] { return table_->item(row, 2)->text() == "21.5"; }));
    EXPECT_FALSE(table_->item(row, 3)->text().isEmpty());
    EXPECT_TRUE(table_->item(row, 4)->text().endsWith(" s")) << table_->item(row, 4)->text().toStdString();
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
