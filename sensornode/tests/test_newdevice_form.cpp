// The detection form and the page's side of it, built into this program on a scripted instance:
// the search callbacks are called in any order a test likes (the simulated bus always lists the
// supported families first), and the message boxes and the beep go through the dialog seam.
// Also the variable selector's failure paths, which the real host never takes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FNewDevice.h"
#include "NullServices.h"
#include "FPropertyPage.h"
#include "PickList_Types.h"
#include "UserDialogs.h"

namespace {

// The value-initialised record keeps the unused bytes zero, which matters because the first test
// compares the whole RomText array with memcmp and not just its text.
TOneWireDevice Device(uint8_t family, const char* rom)
{
    TOneWireDevice device{};
    device.Family = family;
    ZULSetShortString(device.RomText, rom);
    return device;
}

// An instance whose search, once armed, walks `Devices` on the next turn of the event loop the
// way the sensor instance does within a grant.
class TScriptedOneWire final : public IZULOneWire {
public:
    std::vector<TOneWireDevice> Devices;
    std::function<void()> OnStartSearch; // replaces the walk when set
    TOneWireConfig Config{};
    int StartCalls = 0;
    int StopCalls = 0;
    int SetCalls = 0;
    // Starts at 1 for the test's own hold on this stack object. Release only counts and never
    // deletes, so a final value of 1 proves that the code under test gave back each reference it
    // took.
    uint32_t References = 1;

    ZULResult QueryInterface(const ZULGUID&, void** out) override { *out = nullptr; return ZUL_E_NOINTERFACE; }
    uint32_t AddRef() override { return ++References; }
    uint32_t Release() override { return --References; }
    ZULResult ReceiveMessage(int32_t) override { return ZUL_E_FAIL; }
    ZULResult SetMessageHandlers(TZULMessageHandlers*) override { return ZUL_OK; }
    ZULResult ShowPropertyPage() override { return ZUL_E_NOTIMPL; }
    ZULResult HidePropertyPage() override { return ZUL_OK; }
    ZULResult LoadSettings() override { return ZUL_OK; }
    ZULResult SaveSettings() override { return ZUL_OK; }
    ZULResult GetConfiguration(TOneWireConfig* config) override { *config = Config; return ZUL_OK; }
    ZULResult SetConfiguration(TOneWireConfig config) override { ++SetCalls; Config = config; return ZUL_OK; }
    // Both callbacks are stored before anything can call them. The walk is queued rather than run
    // here, so StartSearch returns before the first device is offered; the queued lambda holds a
    // bare `this`, so the object must live until the event loop has run it.
    ZULResult StartSearch(TDeviceFoundCallback found, TSearchFinishedCallback finished) override
    {
        ++StartCalls;
        searching_ = true;
        found_ = found;
        finished_ = finished;
        if (OnStartSearch) OnStartSearch();
        else QTimer::singleShot(0, [this] { Walk(); });
        return ZUL_OK;
    }
    // Drops the device callback as well as the flag, so a walk still queued offers nothing and,
    // with the flag down, does not report an end either.
    ZULResult StopSearch() override
    {
        ++StopCalls;
        searching_ = false;
        found_ = {};
        return ZUL_OK;
    }
    ZULResult ShowDebug() override { return ZUL_OK; }

private:
    // A device callback can end the walk by clearing the flag through its pointer or by calling
    // StopSearch, hence the checks on both sides of the call. The finished callback runs only when
    // the list was walked to its end: for families 0x01, 0x10, 0x28 with the second one taken, the
    // third is never offered and no end is reported.
    void Walk()
    {
        for (const TOneWireDevice& device : Devices) {
            if (!searching_ || !found_.Function) break;
            found_.Function(found_.Context, &device, &searching_);
            if (!searching_) break;
        }
        if (searching_ && finished_.Function) finished_.Function(finished_.Context);
        StopSearch();
    }

    bool searching_ = false;
    TDeviceFoundCallback found_{};
    TSearchFinishedCallback finished_{};
};

struct TMessage {
    UserDialogs::MessageKind Kind;
    QString Text;
    // Lets EXPECT_EQ compare whole message lists, so a missing, extra or reordered box fails a
    // test.
    bool operator==(const TMessage&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to show messages readably when a
// comparison fails.
void PrintTo(const TMessage& m, std::ostream* os) { *os << static_cast<int>(m.Kind) << " \"" << m.Text.toStdString() << "\""; }

// Records the boxes and beeps that the dialog seam would otherwise present. The handlers capture
// this fixture and are held outside it, so the destructor has to clear them before the object is
// gone.
class SensorPageDetectionForm : public testing::Test {
protected:
    SensorPageDetectionForm()
    {
        UserDialogs::SetMessageHandler([this](QWidget*, UserDialogs::MessageKind kind, const QString& text) {
            messages_.push_back({kind, text});
        });
        UserDialogs::SetBeepHandler([this] { ++beeps_; });
    }
    ~SensorPageDetectionForm() override
    {
        UserDialogs::SetMessageHandler({});
        UserDialogs::SetBeepHandler({});
    }

    std::vector<TMessage> messages_;
    int beeps_ = 0;
};

// Compared letter for letter with what the form shows, so the spelling has to stay the same on
// both sides.
const QString kNothingFound = QStringLiteral("No new Devices found or an error occoured!");

TMessage Warning(int family)
{
    // Only the digits are upper-cased and padded to two places, the 0x prefix is not: 38 gives
    // "0x26" and 1 gives "0x01".
    return {UserDialogs::MessageKind::Warning, QStringLiteral("Not supported Device was found! Family:0x") + QString::number(family, 16).toUpper().rightJustified(2, u'0')};
}

// Runs complete detections against the scripted bus. Unsupported devices are warned about and
// passed over, the first supported one is taken with a single beep, and the "nothing found" box
// appears only when the walk ends with none taken.
TEST_F(SensorPageDetectionForm, OutcomeFollowsTheDevicesInSearchOrder)
{
    const struct {
        const char* name;
        std::vector<TOneWireDevice> devices;
        std::vector<TMessage> messages;
        bool taken;
        TOneWireDevice device; // the one taken
        const char* slot1;
    } cases[] = {
        {"a DS2401 before a DS18S20",
         {Device(0x01, "FC00000F00BA1101"), Device(0x10, "C4000801B2C3D410"), Device(0x28, "840000045A1B2C28")},
         {Warning(1)}, true, Device(0x10, "C4000801B2C3D410"), "Temperatur"},
        {"an unsupported family only", {Device(0x26, "0100000000002626")},
         {Warning(38), {UserDialogs::MessageKind::Confirmation, kNothingFound}}, false, {}, "N/A"},
        {"nothing on the bus", {}, {{UserDialogs::MessageKind::Confirmation, kNothingFound}}, false, {}, "N/A"},
        // The table's empty row has family 0x00, so such a device counts as supported, with no slots.
        {"family 0x00", {Device(0x00, "0000000000000000")}, {}, true, Device(0x00, "0000000000000000"), "N/A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives through all the cases, so its records are emptied for each one.
        messages_.clear();
        beeps_ = 0;
        TScriptedOneWire oneWire;
        oneWire.Devices = c.devices;
        {
            // The inner scope destroys the page before the reference count is checked below.
            TfrmPropertyPage page;
            page.Attach(ZULPtr<IZULOneWire>::share(&oneWire), {});
            page.show();
            // The checks that follow rely on this call running the event loop until the detection
            // is over; the queued walk happens inside it.
            page.btnDeviceSetupClick();

            EXPECT_EQ(messages_, c.messages);
            EXPECT_EQ(beeps_, c.taken ? 1 : 0);
            EXPECT_TRUE(page.isEnabled());
            EXPECT_EQ(page.DetectionForm(), nullptr);
            EXPECT_EQ(oneWire.StartCalls, 1);
            // Walk itself ends with a StopSearch, and the form may add its own, so only a lower
            // bound holds here.
            EXPECT_GE(oneWire.StopCalls, 1);
            auto* edID = page.findChild<QLineEdit*>("edID");
            if (c.taken) {
                EXPECT_EQ(page.Config().DeviceFamily, c.device.Family);
                EXPECT_EQ(std::memcmp(page.Config().DeviceID, c.device.RomText, sizeof c.device.RomText), 0);
                // The first byte of RomText is the short string's length, so the 16 ROM digits
                // start at index 1.
                EXPECT_EQ(edID->text().toLatin1(), QByteArray(reinterpret_cast<const char*>(c.device.RomText + 1), 16));
            } else {
                EXPECT_EQ(edID->text(), "Not Configured");
            }
            EXPECT_EQ(page.findChild<QLabel*>("lblVar1")->text(), c.slot1);
            EXPECT_EQ(oneWire.SetCalls, 0); // nothing reaches the instance before Apply
            page.DetachOneWire();
        }
        EXPECT_EQ(oneWire.References, 1u); // the page and the form let their references go
    }
}

// Ends the wait in the two ways open to a user. Abort is silent, while closing the window counts
// as a search that found nothing and brings up the confirmation box.
TEST_F(SensorPageDetectionForm, AbortAndCloseBoxBeforeTheSearch)
{
    const struct {
        const char* name;
        std::function<void(TfrmNewDevice*)> close;
        std::vector<TMessage> messages;
    } cases[] = {
        {"Abort", [](TfrmNewDevice* form) { form->findChild<QAbstractButton*>("btnAbort")->click(); }, {}},
        {"close box", [](TfrmNewDevice* form) { form->close(); }, {{UserDialogs::MessageKind::Confirmation, kNothingFound}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.clear();
        TScriptedOneWire oneWire;
        TfrmPropertyPage page;
        page.Attach(ZULPtr<IZULOneWire>::share(&oneWire), {});
        page.show();
        // The bus is never granted; the user ends the wait.
        oneWire.OnStartSearch = [&] { QTimer::singleShot(0, [&] { c.close(page.DetectionForm()); }); };
        // The form exists only while this call waits, so the closing lambda asks the page for it
        // when its timer fires and not when it is set up.
        page.btnDeviceSetupClick();
        EXPECT_EQ(messages_, c.messages);
        EXPECT_EQ(beeps_, 0);
        EXPECT_EQ(oneWire.StopCalls, 1); // disarmed by the form's destruction
        EXPECT_EQ(page.DetectionForm(), nullptr);
        page.DetachOneWire();
    }
}

// Deletes the page from inside the event loop that its own click handler is running. When that
// loop returns, the handler must not touch the page any more, and the armed search must already
// have been stopped so that no callback reaches a dead form.
TEST_F(SensorPageDetectionForm, PageDestroyedWhileDetectionWaitsDisarmsTheSearch)
{
    TScriptedOneWire oneWire;
    // On the heap because the timer deletes it; QPointer turns null when that happens, which is
    // how the test sees it.
    QPointer<TfrmPropertyPage> page = new TfrmPropertyPage;
    page->Attach(ZULPtr<IZULOneWire>::share(&oneWire), {});
    page->show();
    oneWire.OnStartSearch = [&] { QTimer::singleShot(0, [&] { delete page.data(); }); };
    page->btnDeviceSetupClick();
    EXPECT_TRUE(page.isNull());
    EXPECT_EQ(oneWire.StopCalls, 1);
    EXPECT_EQ(oneWire.References, 1u);
    EXPECT_TRUE(messages_.empty());
}

// Builds the form without a page or a search, and pins its initial flags, its fixed geometry and
// its exact texts, misspellings included.
TEST_F(SensorPageDetectionForm, FormAsDesigned)
{
    TfrmNewDevice form;
    form.show();
    EXPECT_EQ(form.windowTitle(), "New Device");
    EXPECT_EQ(form.size(), QSize(284, 114));
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(form.DeviceFound);
    EXPECT_FALSE(form.Aborted);
    const struct {
        const char* name;
        const char* text;
    } labels[] = {
        {"Label1", "Autodetecting New Device..."},
        {"Label2", "Please wait until new Devices are beeing deteced..."},
        {"Label3", "This Step can take a few seconds..."},
    };
    for (const auto& l : labels) EXPECT_EQ(form.findChild<QLabel*>(l.name)->text(), l.text) << l.name;
    auto* abort = form.findChild<QAbstractButton*>("btnAbort");
    // Ends the test here if the button is absent, since the next lines dereference it.
    ASSERT_NE(abort, nullptr);
    EXPECT_EQ(abort->text(), "Abort");
    EXPECT_EQ(abort->geometry(), QRect(192, 87, 81, 22));
}

// ---------------------------------------------------------------------------------------------
// The variable selector through a temporary instance

class TFakePickList final : public IZULPickList {
public:
    bool AnswersPickList = true;
    // A failure here plays the user cancelling: SelectVariable returns it and leaves the caller's
    // pointer alone.
    ZULResult SelectResult = ZUL_OK;
    const char* Answer = "Hall.Temp";
    uint8_t AllowedTypes = 0;
    uint32_t References = 1;

    ZULResult QueryInterface(const ZULGUID& iid, void** out) override
    {
        if (AnswersPickList && iid == IID_IZULPickList) {
            // The pointer handed out carries a reference of its own, which the caller has to
            // release for the count to return to 1.
            AddRef();
            *out = this;
            return ZUL_OK;
        }
        *out = nullptr;
        return ZUL_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++References; }
    uint32_t Release() override { return --References; }
    ZULResult ReceiveMessage(int32_t) override { return ZUL_E_FAIL; }
    ZULResult SetMessageHandlers(TZULMessageHandlers*) override { return ZUL_OK; }
    ZULResult ShowPropertyPage() override { return ZUL_E_NOTIMPL; }
    ZULResult HidePropertyPage() override { return ZUL_OK; }
    ZULResult LoadSettings() override { return ZUL_OK; }
    ZULResult SaveSettings() override { return ZUL_OK; }
    // Notes the requested types before it can fail, so that cancelled selections can be checked
    // too. The answer is a strdup copy that this class does not keep, so freeing it falls to the
    // receiver.
    ZULResult SelectVariable(uint8_t allowedTypes, char** identifier) override
    {
        AllowedTypes = allowedTypes;
        if (ZULFailed(SelectResult)) return SelectResult;
        *identifier = strdup(Answer);
        return ZUL_OK;
    }
};

// Hands out one record that it owns itself, so the pointer stays valid as long as this object
// does. Its AddRef returns a constant because the object lives on the test's stack and its
// lifetime is not counted.
class TFakeInstanceControl final : public nulls::InstanceControl {
public:
    ZULResult CreateResult = ZUL_OK;
    IZULModule* Module = nullptr;
    ZULGUID CreatedModule{};
    // Keeps each call in order, so comparing with {77} catches a second deletion as well as a
    // forgotten one.
    std::vector<uint16_t> Deleted;

    uint32_t AddRef() override { return 2; }
    ZULResult CreateInstance(ZULGUID module, TZULModuleInstance** instance, int32_t) override
    {
        // Stored ahead of the failure return, so the test can check the requested module even when
        // creation fails.
        CreatedModule = module;
        if (ZULFailed(CreateResult)) return CreateResult;
        record_.InstanceID = 77;
        record_.Module = Module;
        *instance = &record_;
        return ZUL_OK;
    }
    ZULResult DeleteInstance(uint16_t id) override
    {
        Deleted.push_back(id);
        return ZUL_OK;
    }

private:
    TZULModuleInstance record_{};
};

// Walks PickVariable through success and each way it can fail. Once the temporary instance exists
// it must be deleted exactly once, whether or not a variable was chosen; if creation failed there
// is nothing to delete.
TEST(SensorPagePickVariable, TemporarySelectorIsDeletedOnEveryPathOnceMade)
{
    const struct {
        const char* name;
        ZULResult create;
        bool answersPickList;
        ZULResult select;
        bool succeeds;
        std::vector<uint16_t> deleted;
    } cases[] = {
        {"chosen", ZUL_OK, true, ZUL_OK, true, {77}},
        {"cancelled", ZUL_OK, true, ZUL_E_FAIL, false, {77}},
        {"no IZULPickList", ZUL_OK, false, ZUL_OK, false, {77}},
        {"not created", ZUL_E_FAIL, true, ZUL_OK, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakePickList pickList;
        pickList.AnswersPickList = c.answersPickList;
        pickList.SelectResult = c.select;
        TFakeInstanceControl control;
        control.CreateResult = c.create;
        control.Module = &pickList;
        // A recognisable starting value shows that a failed selection leaves the caller's text as
        // it was.
        std::string identifier = "unchanged";

        const ZULResult result = TfrmPropertyPage::PickVariable(&control, 0x04, identifier);
        EXPECT_EQ(ZULSucceeded(result), c.succeeds);
        EXPECT_EQ(identifier, c.succeeds ? "Hall.Temp" : "unchanged");
        EXPECT_TRUE(control.CreatedModule == MODULE_GUID_PICKLIST);
        EXPECT_EQ(control.Deleted, c.deleted);
        EXPECT_EQ(pickList.References, 1u);
        // Only these cases get as far as SelectVariable; in the others AllowedTypes keeps its
        // initial 0.
        if (c.create == ZUL_OK && c.answersPickList) {
            EXPECT_EQ(pickList.AllowedTypes, 0x04);
        }
    }
    std::string identifier;
    // A null instance control must come back as a failure result instead of being dereferenced.
    EXPECT_TRUE(ZULFailed(TfrmPropertyPage::PickVariable(nullptr, 0x04, identifier)));
}

} // namespace
