// The binary interface seen from the other side: every slot that one side calls by its number
// runs the operation of that name, with the arguments arriving as they were passed. A slot that
// moves, or a signature that changes, fails here rather than in a user's host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>

#include "BusGate_Types.h"
#include "CallSlot.h"
#include "FakeKernel.h"
#include "PickList_Types.h"
#include "SensorNode_Types.h"

#define RECORD() this->Record(__func__)

// Calls `slot` with the signature of Interface::Method and expects Method to have run.
#define EXPECT_SLOT(object, slot, Interface, Method, ...)                                       \
    do {                                                                                        \
        (object).calls.clear();                                                                 \
        zultest::CallSlot(&(object), slot, &Interface::Method __VA_OPT__(, ) __VA_ARGS__);          \
        EXPECT_EQ((object).LastCall(), #Method) << #Interface " slot " #slot;                   \
    } while (0)

namespace {

const char* const kPath[] = {"Settings"};

// A module of the interface that records which of its operations ran; it is not counted.
template <class Interface>
class RecordingModule : public nulls::Null<Interface>, public fake::CallRecorder {
public:
    ZULResult QueryInterface(const ZULGUID&, void** out) override { RECORD(); *out = nullptr; return ZUL_E_NOINTERFACE; }
    ZULResult ReceiveMessage(int32_t) override { RECORD(); return ZUL_E_FAIL; }
    ZULResult SetMessageHandlers(TZULMessageHandlers*) override { RECORD(); return ZUL_OK; }
    ZULResult ShowPropertyPage() override { RECORD(); return ZUL_OK; }
    ZULResult HidePropertyPage() override { RECORD(); return ZUL_OK; }
    ZULResult LoadSettings() override { RECORD(); return ZUL_OK; }
    ZULResult SaveSettings() override { RECORD(); return ZUL_OK; }
};

class RecordingTMEX : public RecordingModule<IZULTMEX> {
public:
    ZULResult Reserved1(int32_t) override { RECORD(); return ZUL_OK; }
    ZULResult Reserved2(int32_t) override { RECORD(); return ZUL_OK; }
    ZULResult GetQueue(TQueueItems* items, int32_t* count) override
    {
        RECORD();
        *items = static_cast<TQueueItem*>(std::calloc(1, sizeof(TQueueItem)));
        (*items)[0] = TQueueItem{4711, 38418.5, QUEUE_STATUS_RUNNING, QUEUE_ORIGIN_REQUEST};
        *count = 1;
        return ZUL_OK;
    }
    ZULResult ShowDebug() override { RECORD(); return ZUL_OK; }
};

class RecordingOneWire : public RecordingModule<IZULOneWire> {
public:
    ZULResult GetConfiguration(TOneWireConfig* config) override { RECORD(); config->Interval = 5; return ZUL_OK; }
    ZULResult SetConfiguration(TOneWireConfig config) override
    {
        RECORD();
        received = config;
        return ZUL_OK;
    }
    ZULResult StartSearch(TDeviceFoundCallback found, TSearchFinishedCallback finished) override
    {
        RECORD();
        foundContext = found.Context;
        finishedContext = finished.Context;
        return ZUL_OK;
    }
    ZULResult StopSearch() override { RECORD(); return ZUL_OK; }
    ZULResult ShowDebug() override { RECORD(); return ZUL_OK; }

    TOneWireConfig received{};
    void* foundContext = nullptr;
    void* finishedContext = nullptr;
};

class RecordingPickList : public RecordingModule<IZULPickList> {
public:
    ZULResult SelectVariable(uint8_t allowedTypes, char** identifier) override
    {
        RECORD();
        allowed = allowedTypes;
        *identifier = strdup("Kitchen.Temperature");
        return ZUL_OK;
    }
    uint8_t allowed = 0;
};

} // namespace

TEST(InterfaceLayout, KernelSlotsCalledByThePlugins)
{
    fake::FakeKernel kernel;
    void* out = nullptr;
    EXPECT_SLOT(kernel, 0, IZULKernel, QueryInterface, IID_IZULSettings, &out);
    EXPECT_EQ(out, static_cast<IZULSettings*>(&kernel.settings));
    EXPECT_EQ(zultest::CallSlot(&kernel, 1, &IZULKernel::AddRef), 1u);
    EXPECT_EQ(zultest::CallSlot(&kernel, 2, &IZULKernel::Release), 0u);
    EXPECT_SLOT(kernel, 3, IZULKernel, ReceiveMessage, 0);
    EXPECT_SLOT(kernel, 7, IZULKernel, LogMessage, LOG_ERROR, "OneWire #4711", "Interface Create");
    const std::vector<fake::LogLine> log = kernel.Logs();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, LOG_ERROR);
    EXPECT_EQ(log[0].sender, "OneWire #4711");
    EXPECT_EQ(log[0].message, "Interface Create");
    kernel.settings.Release();
}

TEST(InterfaceLayout, SettingsSlotsWriteAndReadTheValuesPassed)
{
    fake::FakeKernel kernel;
    fake::FakeSettings& s = kernel.settings;
    EXPECT_SLOT(s, 10, IZULSettings, WriteInteger, 7, kPath, 0, "Interval", -42);
    EXPECT_SLOT(s, 12, IZULSettings, WriteString, 7, kPath, 0, "DeviceID", "28000001A2B3C4D5");
    int32_t value = 0;
    EXPECT_SLOT(s, 14, IZULSettings, ReadInteger, 7, kPath, 0, "Interval", &value);
    EXPECT_EQ(value, -42);
    char* text = nullptr;
    EXPECT_SLOT(s, 16, IZULSettings, ReadString, 7, kPath, 0, "DeviceID", &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "28000001A2B3C4D5");
    std::free(text);
}

TEST(InterfaceLayout, InstanceControlSlotsCalledByThePlugins)
{
    fake::FakeKernel kernel;
    fake::FakeInstanceControl& c = kernel.instanceControl;
    c.AddInstance(12345, "Kitchen", MODULE_GUID_SENSORNODE);
    c.AddInstance(3, "Port", MODULE_GUID_BUSGATE);

    TZULModuleInstance* record = nullptr;
    EXPECT_SLOT(c, 4, IZULInstanceControl, CreateInstance, MODULE_GUID_PICKLIST, &record, 0);
    EXPECT_SLOT(c, 5, IZULInstanceControl, DeleteInstance, 3);
    EXPECT_EQ(c.deleted, 3);

    TZULModuleInstances list = nullptr;
    int32_t count = 0;
    EXPECT_SLOT(c, 10, IZULInstanceControl, GetInstanceList, MODULE_GUID_SENSORNODE, &list, &count);
    ASSERT_EQ(count, 1); // the GUID arrived by value, whole
    EXPECT_EQ(list[0]->InstanceID, 12345);
    std::free(list);

    EXPECT_SLOT(c, 11, IZULInstanceControl, GetInstance, 12345, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(ZULShortStringData(record->Name), ZULShortStringLength(record->Name)), "Kitchen");
}

TEST(InterfaceLayout, VariableManagerSetVariableFloatIsSlot11)
{
    fake::FakeKernel kernel;
    EXPECT_SLOT(kernel.variables, 11, IZULVariableManager, SetVariableFloat, "Kitchen.Temperature", 21.5f);
    EXPECT_FLOAT_EQ(kernel.variables.floats["Kitchen.Temperature"], 21.5f);
}

TEST(InterfaceLayout, PickListSelectVariableIsSlot9)
{
    RecordingPickList picker;
    char* identifier = nullptr;
    EXPECT_SLOT(picker, 9, IZULPickList, SelectVariable, uint8_t(1u << VAR_TYPE_FLOAT), &identifier);
    EXPECT_EQ(picker.allowed, 1u << VAR_TYPE_FLOAT);
    ASSERT_NE(identifier, nullptr);
    EXPECT_STREQ(identifier, "Kitchen.Temperature");
    std::free(identifier);
}

// The module slots 3-8 that every module-specific interface inherits, then its own.
TEST(InterfaceLayout, TMEXSlots)
{
    RecordingTMEX tmex;
    TZULMessageHandlers handlers{};
    EXPECT_SLOT(tmex, 3, IZULTMEX, ReceiveMessage, 0);
    EXPECT_SLOT(tmex, 4, IZULTMEX, SetMessageHandlers, &handlers);
    EXPECT_SLOT(tmex, 5, IZULTMEX, ShowPropertyPage);
    EXPECT_SLOT(tmex, 6, IZULTMEX, HidePropertyPage);
    EXPECT_SLOT(tmex, 7, IZULTMEX, LoadSettings);
    EXPECT_SLOT(tmex, 8, IZULTMEX, SaveSettings);
    EXPECT_SLOT(tmex, 9, IZULTMEX, Reserved1, 0);
    EXPECT_SLOT(tmex, 10, IZULTMEX, Reserved2, 0);
    TQueueItems items = nullptr;
    int32_t count = 0;
    EXPECT_SLOT(tmex, 11, IZULTMEX, GetQueue, &items, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(items[0].InstanceID, 4711);
    EXPECT_EQ(items[0].Status, QUEUE_STATUS_RUNNING);
    std::free(items);
    EXPECT_SLOT(tmex, 12, IZULTMEX, ShowDebug);
}

TEST(InterfaceLayout, OneWireSlots)
{
    RecordingOneWire onewire;
    TOneWireConfig config{};
    EXPECT_SLOT(onewire, 9, IZULOneWire, GetConfiguration, &config);
    EXPECT_EQ(config.Interval, 5);

    config.DeviceFamily = 0x28;
    ZULSetShortString(config.DeviceID, "28000001A2B3C4D5");
    config.Interval = 15;
    EXPECT_SLOT(onewire, 10, IZULOneWire, SetConfiguration, config); // the record by value
    EXPECT_EQ(onewire.received.DeviceFamily, 0x28);
    EXPECT_EQ(std::memcmp(onewire.received.DeviceID, config.DeviceID, sizeof config.DeviceID), 0);
    EXPECT_EQ(onewire.received.Interval, 15);

    int found = 0, finished = 0;
    EXPECT_SLOT(onewire, 11, IZULOneWire, StartSearch, TDeviceFoundCallback{nullptr, &found},
                TSearchFinishedCallback{nullptr, &finished});
    EXPECT_EQ(onewire.foundContext, &found);
    EXPECT_EQ(onewire.finishedContext, &finished);
    EXPECT_SLOT(onewire, 12, IZULOneWire, StopSearch);
    EXPECT_SLOT(onewire, 13, IZULOneWire, ShowDebug);
}

// Short strings in host records: length byte, then at most N - 1 characters.
TEST(InterfaceLayout, ShortStringsKeepTheirLengthByte)
{
    struct Case {
        std::string text;
        size_t stored;
    };
    const Case cases[] = {{"", 0}, {"Kitchen", 7}, {std::string(255, 'x'), 255}, {std::string(300, 'y'), 255}};
    for (const Case& c : cases) {
        TZULModuleInstance record{};
        std::memset(record.Name, 0x7F, sizeof record.Name);
        ZULSetShortString(record.Name, c.text.c_str());
        EXPECT_EQ(record.Name[0], c.stored) << c.text.size();
        EXPECT_EQ(std::string(ZULShortStringData(record.Name), ZULShortStringLength(record.Name)), c.text.substr(0, c.stored));
    }
    TZULModuleInstance record{};
    ZULSetShortString(record.Name, nullptr);
    EXPECT_EQ(record.Name[0], 0);
}

// Every identity of the interface, against the text it is published as: one mistyped byte and a
// plug-in built elsewhere would not find the interface.
TEST(InterfaceLayout, IdentitiesMatchTheirPublishedTexts)
{
    auto text = [](const ZULGUID& g) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                      g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                      g.Data4[7]);
        return std::string(buffer);
    };
    const struct {
        ZULGUID guid;
        const char* published;
    } identities[] = {
        {IID_IZULMessageSink, "{4AB6071E-F8D1-4968-A432-17751D071BF8}"},
        {IID_IZULKernel, "{BCB79E07-1AA9-42B1-B154-EDC5AFB50D37}"},
        {IID_IZULModule, "{551860D7-8E44-430B-8C44-CBB5AA708470}"},
        {IID_IZULSettings, "{2058C7E1-D444-4EB1-B67A-FD48DBA7D06F}"},
        {IID_IZULInstanceControl, "{0D8CEA36-DFA4-4576-ACC8-5675042D7599}"},
        {IID_IZULVariableManager, "{5528E859-0D7D-41CE-9E82-D7CF50228A5B}"},
        {IID_IZULPickList, "{1C8663C5-1DBD-41DD-945A-C4C835737733}"},
        {IID_IZULTMEX, "{C1D478E9-2A3E-4344-BCC4-37C892F58751}"},
        {IID_IZULOneWire, "{6D508C91-F197-44A9-A1AB-A27F97A18A5F}"},
        {MODULE_GUID_BUSGATE, "{CED1D815-2477-4B05-8F65-0E4475913063}"},
        {MODULE_GUID_SENSORNODE, "{9317CC5B-4E1D-4440-AF3A-5CC7FB42CCAA}"},
        {MODULE_GUID_PICKLIST, "{1C8663C5-1DBD-41DD-945A-C4C835737733}"},
    };
    for (const auto& identity : identities) EXPECT_EQ(text(identity.guid), identity.published);
}
