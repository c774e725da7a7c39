// The configuration page of the SensorNode plug-in, as the host shows it: the real host kernel
// with the plug-ins of this build, the page found and worked by its control names.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "HostDialogs.h"
#include "MainWindow.h"
#include "PickList.h"
#include "test_page_support.h"

namespace {

const char* const kRom28 = "6A000004711ABC28";
const char* const kRom10 = "C4000801B2C3D410";
const char* const kRom22 = "F100000A3C61E822";
const char* const kRom3B = "9900000C0FFEE13B";
const char* const kRom26 = "5600000000000126";

std::string Text(const char* text) { return text ? text : "(null)"; }

class SensorPageTest : public testing::Test {
protected:
    ~SensorPageTest() override { zulhost::HostDialogs::restoreDefaults(); }

    uint16_t NewSensor(const TPageHost::TSetup& setup = {})
    {
        const uint16_t id = host_.AddInstance(MODULE_GUID_SENSORNODE, "Sensor");
        host_.Configure(id, setup);
        return id;
    }

    QString EditText(QWidget* page, int row)
    {
        const std::string name = "edVariable" + std::to_string(row);
        auto* edit = Control<QLineEdit>(page, name.c_str());
        return edit ? edit->text() : QStringLiteral("(missing)");
    }

    void Click(QWidget* page, const char* name)
    {
        auto* button = Control<QAbstractButton>(page, name);
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }

    // Answers the variable selector with `answer` (nothing: cancelled), counting its calls.
    void AnswerSelector(std::optional<std::string> answer)
    {
        zulhost::HostDialogs::pickVariable = [this, answer](const zulhost::PickVariableRequest& request) {
            ++selectorCalls_;
            allowedTypes_ = request.allowedTypes;
            return answer;
        };
    }

    TPageHost host_;
    TDialogWatcher dialogs_;
    int selectorCalls_ = 0;
    uint8_t allowedTypes_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The form as designed

TEST_F(SensorPageTest, FormHasTheDesignedControlsAtTheirPlaces)
{
    QWidget* page = host_.ShowPage(NewSensor());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), "OneWire - Configuration");
    EXPECT_EQ(page->size(), QSize(443, 471));
    EXPECT_EQ(page->minimumSize(), page->maximumSize()); // a fixed dialog
    EXPECT_TRUE(page->isWindow());

    const struct {
        const char* name;
        QRect geometry; // within its parent
    } places[] = {
        {"pTop", {0, 0, 443, 65}},
        {"Image1", {16, 8, 32, 32}},
        {"gbTestCenter", {8, 72, 425, 233}},
        {"edID", {128, 24, 121, 21}},
        {"mmDesc", {128, 48, 281, 33}},
        {"edVariable1", {128, 88, 249, 21}},
        {"edVariable4", {128, 184, 249, 21}},
        {"btnSelectVar1", {384, 88, 23, 22}},
        {"btnSelectVar4", {384, 184, 23, 22}},
        {"cbResolution", {256, 24, 81, 21}},
        {"chkResolutionToEeprom", {344, 26, 65, 17}},
        {"GroupBox2", {8, 312, 425, 65}},
        {"gbAlarm", {8, 384, 425, 49}},
        {"Image2", {384, 16, 32, 32}},
        {"btnDebug", {8, 440, 73, 22}},
        {"btnDeviceSetup", {160, 440, 103, 22}},
        {"btnOK", {272, 440, 73, 22}},
        {"btnApply", {360, 440, 73, 22}},
    };
    for (const auto& place : places) {
        auto* widget = Control<QWidget>(page, place.name);
        ASSERT_NE(widget, nullptr) << place.name;
        EXPECT_EQ(widget->geometry(), place.geometry) << place.name;
    }
    for (int row = 1; row <= 4; ++row) {
        const std::string n = std::to_string(row);
        auto* button = Control<QAbstractButton>(page, ("btnSelectVar" + n).c_str());
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), "List All Variables");
        EXPECT_EQ(button->property("Tag").toInt(), row - 1);
        EXPECT_FALSE(Control<QLineEdit>(page, ("edVariable" + n).c_str())->isEnabled()); // filled by the selector only
    }
    EXPECT_FALSE(Control<QLineEdit>(page, "edID")->isEnabled());
    auto* desc = Control<QPlainTextEdit>(page, "mmDesc");
    EXPECT_TRUE(desc->isReadOnly());
    EXPECT_FALSE(desc->isEnabled());
    EXPECT_EQ(Control<QGroupBox>(page, "gbTestCenter")->title(), "Configuration");
    EXPECT_EQ(Control<QGroupBox>(page, "GroupBox2")->title(), "Update Interval");
    EXPECT_EQ(Control<QLabel>(page, "Label8")->text(), "Update within an Interval of");

    // The interval is one spin box: the up-down, whose edit carries the edit's name.
    auto* updown = Control<QSpinBox>(page, "udInterval");
    ASSERT_NE(updown, nullptr);
    EXPECT_EQ(updown->minimum(), 0);
    EXPECT_EQ(updown->maximum(), 32000);
    auto* edit = Control<QLineEdit>(page, "edInterval");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->parent(), updown);
    EXPECT_EQ(edit->text(), "0");

    auto* debug = Control<QAbstractButton>(page, "btnDebug");
    EXPECT_TRUE(debug->isVisible()); // hidden in the form resource, shown at creation
    EXPECT_EQ(debug->text(), "Debug");
    EXPECT_EQ(Control<QAbstractButton>(page, "btnDeviceSetup")->text(), "New Device");
    EXPECT_FALSE(Control<QAbstractButton>(page, "btnOK")->icon().isNull());
}

// ---------------------------------------------------------------------------------------------
// What the page shows of the instance

TEST_F(SensorPageTest, SlotRowsFollowTheDeviceFamily)
{
    const struct {
        const char* name;
        const char* rom;
        uint8_t family;
        const char* deviceText;
        const char* description;
        std::vector<const char*> captions; // of the offered rows
        const char* kernelID;
    } cases[] = {
        {"DS18S20", kRom10, 0x10, kRom10, "(DS1920), DS1820, DS18S20 Temperature with alarm trips", {"Temperatur"}, "10-000801b2c3d4"},
        {"DS18B20", kRom28, 0x28, kRom28, "DS18B20 Adjustable resolution temperature", {"Temperatur"}, "28-000004711abc"},
        {"DS1822", kRom22, 0x22, kRom22, "DS1822 Econotemperature", {"Temperatur"}, "22-00000a3c61e8"},
        {"DS1825 or MAX31850", kRom3B, 0x3B, kRom3B,
         "DS1825, MAX31851, MAX31850 Temperature with address pins, thermocouple converter",
         {"Temperatur", "Vergleichsstelle"}, "3b-00000c0ffee1"},
        {"DS2438, outside the read families", kRom26, 0x26, kRom26, "DS2438 Temperature, A/D", {}, "26-000000000001"},
        {"no device", "", 0x00, "Not Configured", "", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t id = NewSensor({c.rom, c.family});
        QWidget* page = host_.ShowPage(id);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(Control<QLineEdit>(page, "edID")->text(), c.deviceText);
        EXPECT_EQ(Control<QPlainTextEdit>(page, "mmDesc")->toPlainText(), c.description);
        EXPECT_EQ(Control<QLabel>(page, "lblKernelID")->text(), c.kernelID);
        for (int row = 1; row <= 4; ++row) {
            const std::string n = std::to_string(row);
            const bool offered = static_cast<size_t>(row) <= c.captions.size();
            EXPECT_EQ(Control<QLabel>(page, ("lblVar" + n).c_str())->text(), offered ? c.captions[row - 1] : "N/A") << row;
            EXPECT_EQ(Control<QAbstractButton>(page, ("btnSelectVar" + n).c_str())->isEnabled(), offered) << row;
            EXPECT_EQ(EditText(page, row), "") << row;
        }
        host_->hidePropertyPage(id);
    }
}

TEST_F(SensorPageTest, TextOfASlotTheFamilyLacksIsShownAndWrittenBackUnchanged)
{
    TPageHost::TSetup setup{kRom28, 0x28};
    setup.Variables[0] = "Kitchen.Temp";
    setup.Variables[1] = "Left.Over";
    const uint16_t id = NewSensor(setup);
    QWidget* page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Control<QLabel>(page, "lblVar2")->text(), "N/A");
    EXPECT_EQ(EditText(page, 1), "Kitchen.Temp");
    EXPECT_EQ(EditText(page, 2), "Left.Over");

    Click(page, "btnApply");
    const TOneWireConfig config = host_.Config(id);
    EXPECT_EQ(Text(config.Variable1), "Kitchen.Temp");
    EXPECT_EQ(Text(config.Variable2), "Left.Over");
    EXPECT_EQ(Text(config.Variable3), "");
    EXPECT_EQ(Text(config.Variable4), "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(config.DeviceID + 1), config.DeviceID[0]), kRom28);
    EXPECT_EQ(config.DeviceFamily, 0x28);
}

TEST_F(SensorPageTest, ApplyWithEmptyEditsStoresEmptyTextsThatAreSavedAsEmptyKeys)
{
    const uint16_t id = NewSensor();
    EXPECT_EQ(host_.Config(id).Variable1, nullptr);
    QWidget* page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    Click(page, "btnApply");

    const TOneWireConfig config = host_.Config(id);
    for (char* text : {config.Variable1, config.Variable2, config.Variable3, config.Variable4}) {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
    ASSERT_EQ(host_.OneWire(id)->SaveSettings(), ZUL_OK);
    for (const char* key : {"Variable1", "Variable2", "Variable3", "Variable4", "DeviceID"})
        EXPECT_EQ(host_.StoredText(id, key), std::optional<std::string>("")) << key;
}

TEST_F(SensorPageTest, ApplyWorksOnTheTextsTheInstanceHoldsNowNotThoseLentAtShowing)
{
    TPageHost::TSetup setup{kRom28, 0x28};
    setup.Variables[0] = "Kitchen.Temp";
    const uint16_t id = NewSensor(setup);
    auto oneWire = host_.OneWire(id);
    ASSERT_EQ(oneWire->SaveSettings(), ZUL_OK);
    QWidget* page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    // Reloading replaces the instance's texts and frees the blocks the page was lent.
    const char* lent = host_.Config(id).Variable1;
    ASSERT_EQ(oneWire->LoadSettings(), ZUL_OK);
    ASSERT_NE(host_.Config(id).Variable1, lent);

    Click(page, "btnApply");
    const TOneWireConfig config = host_.Config(id);
    EXPECT_EQ(Text(config.Variable1), "Kitchen.Temp");
    EXPECT_EQ(Text(config.Variable2), "");
}

// ---------------------------------------------------------------------------------------------
// The update interval

TEST_F(SensorPageTest, UpDownShowsTheLow16BitsOfTheIntervalWithinItsRange)
{
    const struct {
        int32_t interval;
        int position;
    } cases[] = {{0, 0}, {5, 5}, {32000, 32000}, {70000, 4464}, {-3, 0}, {40000, 0}};
    const uint16_t id = NewSensor({kRom28, 0x28});
    for (const auto& c : cases) {
        TPageHost::TSetup setup{kRom28, 0x28, c.interval};
        host_.Configure(id, setup);
        QWidget* page = host_.ShowPage(id);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(Control<QSpinBox>(page, "udInterval")->value(), c.position) << c.interval;
        page->close();
    }
}

TEST_F(SensorPageTest, TypedIntervalIsAppliedAndZeroStopsTimedUpdates)
{
    const uint16_t id = NewSensor({kRom28, 0x28, 5});
    QWidget* page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    auto* edit = Control<QLineEdit>(page, "edInterval");
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, "45");
    Click(page, "btnApply");
    EXPECT_EQ(host_.Config(id).Interval, 45);

    // More than the range takes: the spin box refuses the digit that would leave it.
    edit->selectAll();
    QTest::keyClicks(edit, "99999");
    Click(page, "btnApply");
    EXPECT_LE(host_.Config(id).Interval, 32000);

    Control<QSpinBox>(page, "udInterval")->setValue(0);
    Click(page, "btnApply");
    EXPECT_EQ(host_.Config(id).Interval, 0);
    ASSERT_EQ(host_.OneWire(id)->SaveSettings(), ZUL_OK);
    auto settings = ZULPtr<IZULSettings>::query(host_->kernel(), IID_IZULSettings);
    const char* const path[] = {"Settings"};
    int32_t stored = -1;
    ASSERT_EQ(settings->ReadInteger(id, path, 0, "Interval", &stored), ZUL_OK);
    EXPECT_EQ(stored, 0);
}

// The resolution box shows the instance's Resolution and EEPROM choice and Apply hands them to
// the instance; a page applied as shown leaves the instance storing no resolution keys at all.
TEST_F(SensorPageTest, ResolutionIsShownAndApplied)
{
    const uint16_t id = NewSensor({kRom28, 0x28, 5});
    auto settings = ZULPtr<IZULSettings>::query(host_->kernel(), IID_IZULSettings);
    const char* const path[] = {"Settings"};
    auto stored = [&](const char* key) {
        EXPECT_EQ(host_.OneWire(id)->SaveSettings(), ZUL_OK);
        int32_t value = -1;
        return ZULSucceeded(settings->ReadInteger(id, path, 0, key, &value)) ? value : -1;
    };
    QWidget* page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    auto* box = Control<QComboBox>(page, "cbResolution");
    auto* eeprom = Control<QCheckBox>(page, "chkResolutionToEeprom");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(eeprom, nullptr);
    EXPECT_EQ(box->currentText(), "as it is");
    EXPECT_FALSE(eeprom->isChecked());
    Click(page, "btnApply");
    EXPECT_EQ(stored("Resolution"), -1);

    box->setCurrentIndex(box->findText("11 bit"));
    eeprom->setChecked(true);
    Click(page, "btnOK");
    EXPECT_EQ(stored("Resolution"), 11);
    EXPECT_EQ(stored("ResolutionToEeprom"), 1);

    page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    box = Control<QComboBox>(page, "cbResolution");
    EXPECT_EQ(box->currentText(), "11 bit");
    EXPECT_TRUE(Control<QCheckBox>(page, "chkResolutionToEeprom")->isChecked());
    box->setCurrentIndex(0);
    Control<QCheckBox>(page, "chkResolutionToEeprom")->setChecked(false);
    Click(page, "btnApply");
    EXPECT_EQ(stored("Resolution"), 0);
    EXPECT_EQ(stored("ResolutionToEeprom"), 0);
}

// ---------------------------------------------------------------------------------------------
// OK, Apply and the close box

TEST_F(SensorPageTest, OkAppliesAndHidesTheCloseBoxHidesWithoutApplying)
{
    const uint16_t id = NewSensor({kRom28, 0x28, 3});
    QWidget* page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    Control<QSpinBox>(page, "udInterval")->setValue(7);
    Click(page, "btnOK");
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(host_.Config(id).Interval, 7);

    page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    Control<QSpinBox>(page, "udInterval")->setValue(9);
    page->close();
    EXPECT_FALSE(page->isVisible());
    EXPECT_EQ(host_.Config(id).Interval, 7);
    page = host_.ShowPage(id);
    EXPECT_EQ(Control<QSpinBox>(page, "udInterval")->value(), 7); // the instance's, not the dropped edit
}

TEST_F(SensorPageTest, ChosenVariableIsDroppedWhenThePageClosesWithoutApply)
{
    ASSERT_EQ(host_->variables().create("New.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    TPageHost::TSetup setup{kRom28, 0x28};
    setup.Variables[0] = "Old.Temp";
    const uint16_t id = NewSensor(setup);
    AnswerSelector("New.Temp");

    QWidget* page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    Click(page, "btnSelectVar1");
    EXPECT_EQ(EditText(page, 1), "New.Temp");
    page->close();
    EXPECT_EQ(Text(host_.Config(id).Variable1), "Old.Temp");

    page = host_.ShowPage(id);
    EXPECT_EQ(EditText(page, 1), "Old.Temp");
    Click(page, "btnSelectVar1");
    Click(page, "btnOK");
    EXPECT_EQ(Text(host_.Config(id).Variable1), "New.Temp");
}

// ---------------------------------------------------------------------------------------------
// The variable selector

TEST_F(SensorPageTest, SelectorAnswerFillsTheSlotAndTheTemporarySelectorGoesAway)
{
    ASSERT_EQ(host_->variables().create("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    ASSERT_EQ(host_->variables().create("Kitchen.Text", VAR_TYPE_STRING), ZUL_OK);
    const struct {
        const char* name;
        std::optional<std::string> answer;
        const char* shown;
    } cases[] = {
        {"chosen", "Kitchen.Temp", "Kitchen.Temp"},
        {"cancelled", std::nullopt, "Before.Temp"},
        {"a variable of another type", "Kitchen.Text", "Before.Temp"},
        {"a variable that does not exist", "No.Such", "Before.Temp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPageHost::TSetup setup{kRom10, 0x10};
        setup.Variables[0] = "Before.Temp";
        const uint16_t id = NewSensor(setup);
        const size_t instancesBefore = host_->instances().size();
        AnswerSelector(c.answer);
        selectorCalls_ = 0;

        QWidget* page = host_.ShowPage(id);
        ASSERT_NE(page, nullptr);
        Click(page, "btnSelectVar1");
        EXPECT_EQ(selectorCalls_, 1);
        EXPECT_EQ(allowedTypes_, 0x04); // the float type of slot 1 only
        EXPECT_EQ(EditText(page, 1), c.shown);
        EXPECT_TRUE(dialogs_.Boxes().empty());
        EXPECT_EQ(zulhost::livePickListInstances(), 0);
        EXPECT_EQ(host_->instances().size(), instancesBefore);
        EXPECT_EQ(Text(host_.Config(id).Variable1), "Before.Temp"); // nothing applied yet
        host_->hidePropertyPage(id);
    }
}

// ---------------------------------------------------------------------------------------------
// The page in the host

TEST_F(SensorPageTest, ConfigureInTheMainWindowOpensThePageCentredOnIt)
{
    const uint16_t id = NewSensor({kRom28, 0x28});
    zulhost::MainWindow window(host_.Kernel());
    window.setGeometry(100, 80, 1000, 640);
    window.show();
    window.selectInstance(id);
    window.configureInstance();
    QApplication::processEvents();

    const auto pages = VisibleWindows(QStringLiteral("frmPropertyPage"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(Control<QLineEdit>(pages.front(), "edID")->text(), kRom28);
    const QPoint offset = pages.front()->frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2);
}

TEST_F(SensorPageTest, DebugButtonShowsTheInstanceDebugWindow)
{
    const uint16_t id = NewSensor();
    QWidget* page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(VisibleWindows(QStringLiteral("frmDebug")).empty());
    Click(page, "btnDebug");
    EXPECT_EQ(VisibleWindows(QStringLiteral("frmDebug")).size(), 1u);
}

TEST_F(SensorPageTest, ShownPageHoldsItsInstanceUntilTheHostHidesIt)
{
    const uint16_t id = NewSensor();
    QWidget* page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(host_.ShowPage(id), page); // shown again: the same page
    // Deleting the instance hides the page first; the page then lets its instance go.
    ASSERT_EQ(host_->deleteInstance(id), ZUL_OK);
    QApplication::processEvents();
    EXPECT_TRUE(VisibleWindows(QStringLiteral("frmPropertyPage")).empty());
    const auto log = host_.LogOf("OneWire #" + std::to_string(id));
    EXPECT_NE(std::find(log.begin(), log.end(), "Interface Destroy"), log.end());
}

TEST_F(SensorPageTest, PictureOfThePageWithADS18B20AndAChosenVariable)
{
    ASSERT_EQ(host_->variables().create("Livingroom.Temperature", VAR_TYPE_FLOAT), ZUL_OK);
    const uint16_t id = NewSensor({kRom28, 0x28, 5});
    AnswerSelector("Livingroom.Temperature");
    QWidget* page = host_.ShowPage(id);
    ASSERT_NE(page, nullptr);
    Click(page, "btnSelectVar1");
    ASSERT_EQ(EditText(page, 1), "Livingroom.Temperature");
    EXPECT_TRUE(SaveScreenshot(page, "sensornode-configuration-page.png"));
}

} // namespace
