// Device detection from the configuration page, on the real host kernel with a BusGate arbiter
// and the sensor as its child, over a simulated bus: the request is queued and granted by the
// arbiter's one-second tick, so each detection takes about a second.
//
// Some cases need the detection to wait for the bus for as long as the test likes. A second
// sensor instance (the holder) arms a search with callbacks of this test before the page asks:
// its grant comes first, and the page's detection runs inside the holder's callback while the
// holder keeps the bus.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>

#include "BusGate_Types.h"
#include "HostDialogs.h"
#include "test_bus_support.h"
#include "test_page_support.h"

namespace {

constexpr int kNoHangMs = 30000;
const QString kNothingFound = QStringLiteral("No new Devices found or an error occoured!");

std::string RomOf(const TOneWireConfig& config)
{
    return std::string(reinterpret_cast<const char*>(config.DeviceID + 1), config.DeviceID[0]);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Runs `whileHolding` inside the grant of an instance that searches with these callbacks.
struct TBusHolder {
    std::function<void()> whileHolding;
    bool held = false;

    static void Found(void* self, const TOneWireDevice*, bool* searching)
    {
        *searching = false;
        static_cast<TBusHolder*>(self)->Hold();
    }
    static void Finished(void* self) { static_cast<TBusHolder*>(self)->Hold(); }
    void Hold()
    {
        if (held) return;
        held = true;
        if (whileHolding) whileHolding();
    }
};

class SensorPageDetection : public testing::Test {
protected:
    SensorPageDetection()
    {
        arbiter_ = host_.AddInstance(MODULE_GUID_BUSGATE, "Bus");
        sensor_ = host_.AddInstance(MODULE_GUID_SENSORNODE, "Sensor", arbiter_);
    }

    uint16_t OtherSensor(const std::string& rom, uint8_t family)
    {
        const uint16_t id = host_.AddInstance(MODULE_GUID_SENSORNODE, "Other " + rom, arbiter_);
        host_.Configure(id, {rom, family});
        return id;
    }

    QWidget* Page() { return host_.ShowPage(sensor_); }

    // Presses "New Device"; returns when the detection is over.
    void Detect(QWidget* page)
    {
        auto* button = Control<QAbstractButton>(page, "btnDeviceSetup");
        ASSERT_NE(button, nullptr);
        button->click();
    }

    // Presses "New Device" while a holder keeps the bus, so the page's request waits behind it;
    // `duringWait` runs once the detection form waits for the bus.
    void DetectWhileTheBusIsHeld(QWidget* page, std::function<void(QWidget* form)> duringWait)
    {
        const uint16_t holderID = host_.AddInstance(MODULE_GUID_SENSORNODE, "Holder", arbiter_);
        TBusHolder holder;
        holder.whileHolding = [&] { Detect(page); };
        dialogs_.onDetectionForm = std::move(duringWait);
        auto oneWire = host_.OneWire(holderID);
        oneWire->StartSearch({&TBusHolder::Found, &holder}, {&TBusHolder::Finished, &holder});
        ASSERT_TRUE(QTest::qWaitFor([&] { return holder.held; }, kNoHangMs));
        oneWire->StopSearch();
    }

    static QString WarningFor(int family)
    {
        return QStringLiteral("Not supported Device was found! Family:0x") + QString::number(family, 16).toUpper().rightJustified(2, u'0');
    }

    std::vector<QString> BoxTexts(QMessageBox::Icon icon) const
    {
        std::vector<QString> texts;
        for (const auto& box : dialogs_.Boxes())
            if (box.Icon == icon) texts.push_back(box.Text);
        return texts;
    }

    TPageHost host_;
    TDialogWatcher dialogs_;
    uint16_t arbiter_ = 0;
    uint16_t sensor_ = 0;
};

TEST_F(SensorPageDetection, FreeDS18B20IsTakenIntoThePageAndReachesTheInstanceOnlyByApply)
{
    TSimBus bus(SimDeviceLine(0x28, 0x4711));
    const std::string rom = SimRomText(0x28, 0x4711);
    TPageHost::TSetup setup{"", 0, 3};
    setup.Variables[0] = "Old.Temp";
    host_.Configure(sensor_, setup);

    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    dialogs_.onDetectionForm = [](QWidget* form) { SaveScreenshot(form, "sensornode-new-device.png"); };
    Detect(page);

    EXPECT_EQ(dialogs_.DetectionWaits, 1);
    EXPECT_TRUE(dialogs_.Boxes().empty());
    EXPECT_TRUE(page->isEnabled());
    EXPECT_TRUE(VisibleWindows(QStringLiteral("frmNewDevice")).empty());
    EXPECT_EQ(Control<QLineEdit>(page, "edID")->text().toStdString(), rom);
    EXPECT_EQ(Control<QLabel>(page, "lblVar1")->text(), "Temperatur");
    EXPECT_TRUE(Control<QAbstractButton>(page, "btnSelectVar1")->isEnabled());
    EXPECT_EQ(Control<QPlainTextEdit>(page, "mmDesc")->toPlainText(), "DS18B20 Adjustable resolution temperature");
    EXPECT_EQ(Control<QLineEdit>(page, "edVariable1")->text(), ""); // emptied for the new device

    // Closed without Apply: the instance never saw the device.
    page->close();
    TOneWireConfig config = host_.Config(sensor_);
    EXPECT_EQ(RomOf(config), "");
    EXPECT_EQ(config.DeviceFamily, 0);
    EXPECT_STREQ(config.Variable1, "Old.Temp");
    page = Page();
    EXPECT_EQ(Control<QLineEdit>(page, "edID")->text(), "Not Configured");
    EXPECT_EQ(Control<QLineEdit>(page, "edVariable1")->text(), "Old.Temp");

    // Taken again and applied: the device, empty variable texts, the interval kept.
    Detect(page);
    Control<QAbstractButton>(page, "btnApply")->click();
    config = host_.Config(sensor_);
    EXPECT_EQ(RomOf(config), rom);
    EXPECT_EQ(config.DeviceFamily, 0x28);
    EXPECT_STREQ(config.Variable1, "");
    EXPECT_EQ(config.Interval, 3);
}

// Every read family is offered: the page takes the device with its family's slots and the
// kernel's name of it.
TEST_F(SensorPageDetection, EachReadFamilyIsOfferedWithItsSlots)
{
    const struct {
        uint8_t Family;
        const char* Properties;
        const char* Slot2;
        const char* KernelID;
    } cases[] = {
        {0x22, "temperature=12.75", "N/A", "22-00000000beef"},
        {0x3B, "part=max31850 address=3", "Vergleichsstelle", "3b-00000000beef"},
        {0x3B, "address=9", "Vergleichsstelle", "3b-00000000beef"}, // a DS1825: same family, same slots
        {0x42, "temperature=-1", "N/A", "42-00000000beef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Properties);
        TSimBus bus(SimDeviceLine(c.Family, 0xBEEF, c.Properties));
        QWidget* page = Page();
        ASSERT_NE(page, nullptr);
        Detect(page);
        EXPECT_TRUE(dialogs_.Boxes().empty());
        EXPECT_EQ(Control<QLineEdit>(page, "edID")->text().toStdString(), SimRomText(c.Family, 0xBEEF));
        EXPECT_EQ(Control<QLabel>(page, "lblKernelID")->text(), c.KernelID);
        EXPECT_EQ(Control<QLabel>(page, "lblVar1")->text(), "Temperatur");
        EXPECT_EQ(Control<QLabel>(page, "lblVar2")->text(), c.Slot2);
        EXPECT_EQ(Control<QAbstractButton>(page, "btnSelectVar2")->isEnabled(), std::string(c.Slot2) != "N/A");
        page->close();
    }
}

// The instance's own device found again keeps the page's variable fields, also one typed and not
// yet applied, so that Apply does not leave the sensor reading into no variable.
TEST_F(SensorPageDetection, DeviceOfThisVeryInstanceIsTakenAgainWithItsVariables)
{
    TSimBus bus(SimDeviceLine(0x10, 0x2A) + SimDeviceLine(0x28, 0x2B));
    const std::string own = SimRomText(0x10, 0x2A); // a DS18S20 comes first in search order
    TPageHost::TSetup setup{own, 0x10, 5};
    setup.Variables[0] = "Hall.Temp";
    host_.Configure(sensor_, setup);
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(Control<QLineEdit>(page, "edVariable1")->text(), "Hall.Temp");
    Control<QLineEdit>(page, "edVariable2")->setText("Typed.Value");
    Detect(page);
    EXPECT_TRUE(dialogs_.Boxes().empty());
    EXPECT_EQ(Control<QLineEdit>(page, "edID")->text().toStdString(), own);
    EXPECT_EQ(Control<QLineEdit>(page, "edVariable1")->text(), "Hall.Temp");
    EXPECT_EQ(Control<QLineEdit>(page, "edVariable2")->text(), "Typed.Value");
    Control<QAbstractButton>(page, "btnApply")->click();
    const TOneWireConfig config = host_.Config(sensor_);
    EXPECT_EQ(RomOf(config), own);
    EXPECT_STREQ(config.Variable1, "Hall.Temp");
}

TEST_F(SensorPageDetection, UnsupportedDevicesGetOneWarningEachInSearchOrder)
{
    // Search order on this bus: DS18S20, then the two DS2401s. The DS18S20 belongs to another
    // instance, so only the two unsupported devices are offered.
    TSimBus bus(SimDeviceLine(0x01, 0xBA11) + SimDeviceLine(0x01, 0xBA12) + SimDeviceLine(0x10, 0xC3D4));
    OtherSensor(SimRomText(0x10, 0xC3D4), 0x10);
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    Detect(page);

    ASSERT_EQ(dialogs_.Boxes().size(), 3u);
    EXPECT_EQ(dialogs_.Boxes()[0].Text, WarningFor(1));
    EXPECT_EQ(dialogs_.Boxes()[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs_.Boxes()[1].Text, WarningFor(1));
    EXPECT_EQ(dialogs_.Boxes()[1].Icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs_.Boxes()[2].Text, kNothingFound);
    EXPECT_EQ(dialogs_.Boxes()[2].Icon, QMessageBox::Question);
    EXPECT_EQ(Control<QLineEdit>(page, "edID")->text(), "Not Configured");
}

TEST_F(SensorPageDetection, OnlySupportedDeviceConfiguredElsewhereMeansNothingFound)
{
    TSimBus bus(SimDeviceLine(0x28, 0x0815));
    // The other instance wrote the ROM id text in lower case: still the same device.
    OtherSensor(Lower(SimRomText(0x28, 0x0815)), 0x28);
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    Detect(page);
    EXPECT_EQ(BoxTexts(QMessageBox::Question), std::vector<QString>{kNothingFound});
    EXPECT_TRUE(BoxTexts(QMessageBox::Warning).empty());
    EXPECT_EQ(Control<QLineEdit>(page, "edID")->text(), "Not Configured");
}

TEST_F(SensorPageDetection, EmptyBusMeansNothingFound)
{
    TSimBus bus("# no devices\n");
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    Detect(page);
    EXPECT_EQ(BoxTexts(QMessageBox::Question), std::vector<QString>{kNothingFound});
}

// A search that breaks off part-way, at each of its passes: the devices met before the break are
// offered as usual (each DS2401 its warning), and a detection that took none says that the
// search failed, not that nothing is there; the debug window and the log say so too. A search
// that is not broken ends as before.
TEST_F(SensorPageDetection, BrokenSearchSaysSoInsteadOfNothingFound)
{
    const std::string devices = SimDeviceLine(0x01, 0xBA11) + SimDeviceLine(0x01, 0xBA12) + SimDeviceLine(0x01, 0xBA13);
    const QString failed = QStringLiteral("The search of the bus failed, so new Devices may be missing! ");
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    Control<QAbstractButton>(page, "btnDebug")->click();
    const std::vector<QWidget*> debug = VisibleWindows(QStringLiteral("frmDebug"));
    ASSERT_EQ(debug.size(), 1u);
    for (int pass = 1; pass <= 4; ++pass) {
        SCOPED_TRACE("broken at pass " + std::to_string(pass));
        TSimBus bus(devices + "bus broken-search=" + std::to_string(pass) + "\n");
        const size_t boxesBefore = dialogs_.Boxes().size();
        const size_t logBefore = host_.LogLines().size();
        Detect(page);

        const std::vector<TDialogWatcher::TBox> boxes(dialogs_.Boxes().begin() + static_cast<std::ptrdiff_t>(boxesBefore),
                                                      dialogs_.Boxes().end());
        const bool breaks = pass <= 3;
        const size_t warnings = breaks ? static_cast<size_t>(pass - 1) : 3;
        ASSERT_EQ(boxes.size(), warnings + 1);
        for (size_t i = 0; i < warnings; ++i) EXPECT_EQ(boxes[i].Text, WarningFor(1));
        const auto& last = boxes.back();
        EXPECT_EQ(Control<QLineEdit>(page, "edID")->text(), "Not Configured");
        std::vector<std::string> log = host_.LogLines();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(logBefore));
        const auto logged = std::find_if(log.begin(), log.end(), [](const std::string& line) {
            return line.find("Device search of") != std::string::npos;
        });
        if (!breaks) {
            EXPECT_EQ(last.Text, kNothingFound);
            EXPECT_EQ(logged, log.end());
            continue;
        }
        EXPECT_EQ(last.Icon, QMessageBox::Warning);
        EXPECT_TRUE(last.Text.startsWith(failed)) << last.Text.toStdString();
        EXPECT_TRUE(last.Text.contains("stopped answering at ROM bit 32")) << last.Text.toStdString();
        ASSERT_NE(logged, log.end());
        EXPECT_NE(logged->find("failed after " + std::to_string(pass - 1) + (pass == 2 ? " device," : " devices,")),
                  std::string::npos)
            << *logged;
        EXPECT_NE(logged->find("stopped answering at ROM bit 32"), std::string::npos) << *logged;
    }
    const QString lines = Control<QPlainTextEdit>(debug.front(), "mmDebug")->toPlainText();
    EXPECT_EQ(lines.count("] Error searching the Bus!"), 3) << lines.toStdString();
    EXPECT_FALSE(lines.contains("Error opening Port!")) << lines.toStdString();
}

// A supported device met before the break is taken all the same: the break is logged, and the
// page has its device.
TEST_F(SensorPageDetection, DeviceFoundBeforeABrokenSearchIsTaken)
{
    // Search order: the DS18B20, then the DS2401.
    TSimBus bus(SimDeviceLine(0x28, 0x4711) + SimDeviceLine(0x01, 0xBA11) + "bus broken-search=2\n");
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    Detect(page);
    EXPECT_TRUE(dialogs_.Boxes().empty());
    EXPECT_EQ(Control<QLineEdit>(page, "edID")->text().toStdString(), SimRomText(0x28, 0x4711));
    const auto log = host_.LogLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("Device search of") != std::string::npos && line.find("failed after 1 device,") != std::string::npos;
    }));
}

TEST_F(SensorPageDetection, AbortBeforeTheGrantSaysNothingAndTheNextGrantReadsTheDevice)
{
    TSimBus bus(SimDeviceLine(0x28, 0x1234, "temperature=21.5"));
    ASSERT_EQ(host_->variables().create("Page.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    TPageHost::TSetup setup{SimRomText(0x28, 0x1234), 0x28};
    setup.Variables[0] = "Page.Temp";
    host_.Configure(sensor_, setup);

    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    DetectWhileTheBusIsHeld(page, [](QWidget* form) { Control<QAbstractButton>(form, "btnAbort")->click(); });

    EXPECT_EQ(dialogs_.DetectionWaits, 1);
    EXPECT_TRUE(dialogs_.Boxes().empty());
    EXPECT_TRUE(page->isEnabled());
    EXPECT_EQ(Control<QLineEdit>(page, "edID")->text().toStdString(), SimRomText(0x28, 0x1234));
    // The page's request is still queued; its grant reads the device instead of searching.
    EXPECT_TRUE(QTest::qWaitFor([&] { return host_.Variable("Page.Temp") > 21.0f; }, kNoHangMs));
    EXPECT_NEAR(host_.Variable("Page.Temp"), 21.5f, 1.0f / 16);
    EXPECT_TRUE(dialogs_.Boxes().empty());
}

TEST_F(SensorPageDetection, ClosingTheFormByItsCloseBoxMeansNothingFound)
{
    TSimBus bus(SimDeviceLine(0x28, 0x1234));
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    DetectWhileTheBusIsHeld(page, [](QWidget* form) { form->close(); });
    EXPECT_EQ(dialogs_.DetectionWaits, 1);
    EXPECT_EQ(BoxTexts(QMessageBox::Question), std::vector<QString>{kNothingFound});
    EXPECT_EQ(Control<QLineEdit>(page, "edID")->text(), "Not Configured");
}

TEST_F(SensorPageDetection, DeletingTheInstanceWhileDetectionWaitsEndsIt)
{
    TSimBus bus(SimDeviceLine(0x28, 0x1234));
    QWidget* page = Page();
    ASSERT_NE(page, nullptr);
    DetectWhileTheBusIsHeld(page, [&](QWidget*) { host_->deleteInstance(sensor_); });
    QApplication::processEvents();
    EXPECT_TRUE(dialogs_.Boxes().empty());
    EXPECT_TRUE(VisibleWindows(QStringLiteral("frmNewDevice")).empty());
    EXPECT_TRUE(VisibleWindows(QStringLiteral("frmPropertyPage")).empty());
    const auto log = host_.LogOf("OneWire #" + std::to_string(sensor_));
    EXPECT_NE(std::find(log.begin(), log.end(), "Interface Destroy"), log.end());
}

} // namespace
