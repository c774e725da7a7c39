// The sensor instance's module interface, its configuration record and the found-device record.
#pragma once

#include "ZULTypes.h"

constexpr ZULGUID MODULE_GUID_SENSORNODE = {0x9317CC5B, 0x4E1D, 0x4440, {0xAF, 0x3A, 0x5C, 0xC7, 0xFB, 0x42, 0xCC, 0xAA}};
constexpr ZULGUID IID_IZULOneWire = {0x6D508C91, 0xF197, 0x44A9, {0xA1, 0xAB, 0xA2, 0x7F, 0x97, 0xA1, 0x8A, 0x5F}};

constexpr size_t ROM_TEXT_LENGTH = 16;

// Where a sensor instance keeps its configuration among its settings, for whoever prepares an
// instance before it first runs (the host's demo). What an instance tells the host is its
// declaration instead (docs/declarations.md).
constexpr const char* SENSORNODE_SETTINGS_PATH = "Settings";
constexpr const char* SENSORNODE_KEY_DEVICE_ID = "DeviceID";
constexpr const char* SENSORNODE_KEY_FAMILY = "DeviceFamily";
constexpr const char* SENSORNODE_KEY_INTERVAL = "Interval";
constexpr const char* SENSORNODE_KEY_VARIABLE1 = "Variable1";
// 1: the first reading is asked for at once after the instance's creation and each host start,
// not one interval later.
constexpr const char* SENSORNODE_KEY_READ_AT_START = "ReadAtStart";

// The configuration of one sensor instance. Variable texts are blocks of the C heap; copies of the
// record share them (see IZULOneWire). Null: the slot was never set; empty: set to nothing.
struct TOneWireConfig {
    uint8_t DeviceFamily;
    uint8_t DeviceID[1 + ROM_TEXT_LENGTH]; // length byte, then the ROM id text
    char* Variable1;
    char* Variable2;
    char* Variable3;
    char* Variable4;
    int32_t Interval; // minutes; 0: no timed update
};
static_assert(offsetof(TOneWireConfig, DeviceFamily) == 0);
static_assert(offsetof(TOneWireConfig, DeviceID) == 1);
static_assert(offsetof(TOneWireConfig, Variable1) == 24);
static_assert(offsetof(TOneWireConfig, Variable2) == 32);
static_assert(offsetof(TOneWireConfig, Variable3) == 40);
static_assert(offsetof(TOneWireConfig, Variable4) == 48);
static_assert(offsetof(TOneWireConfig, Interval) == 56);
static_assert(sizeof(TOneWireConfig) == 64);

inline char*& ConfigVariable(TOneWireConfig& c, int slot) // slot 1..4; the record's own field [any thread]
{
    switch (slot) {
    case 1: return c.Variable1;
    case 2: return c.Variable2;
    case 3: return c.Variable3;
    default: return c.Variable4;
    }
}

// One device met by a bus search.
struct TOneWireDevice {
    uint8_t Family;
    uint8_t RomText[1 + ROM_TEXT_LENGTH]; // length byte, then the ROM id text
};
static_assert(offsetof(TOneWireDevice, Family) == 0);
static_assert(offsetof(TOneWireDevice, RomText) == 1);
static_assert(sizeof(TOneWireDevice) == 18);

// Search callbacks: a function and the object it is bound to, which it receives first. The
// context stays the caller's and must live until the search ends or is stopped.
// [UI thread] Once per device offered, while the bus is granted; *device is lent for the call.
// Setting *searching to false stops the search.
using TDeviceFoundFunction = void (*)(void* context, const TOneWireDevice* device, bool* searching);
// [UI thread] Once, after a search that no callback and no StopSearch ended.
using TSearchFinishedFunction = void (*)(void* context);

struct TDeviceFoundCallback {
    TDeviceFoundFunction Function;
    void* Context;
};
struct TSearchFinishedCallback {
    TSearchFinishedFunction Function;
    void* Context;
};
static_assert(sizeof(TDeviceFoundCallback) == 16 && offsetof(TDeviceFoundCallback, Context) == 8);
static_assert(sizeof(TSearchFinishedCallback) == 16 && offsetof(TSearchFinishedCallback, Context) == 8);

// The sensor's receive entry runs on the UI thread: a grant shows forms and pumps the event loop.
struct IZULOneWire : IZULModule {
    // [UI thread] Copies the record; its texts are lent: they stay the instance's blocks, which a
    // caller may resize in place (realloc) only to hand them straight back to SetConfiguration.
    virtual ZULResult GetConfiguration(TOneWireConfig* config) = 0;                                   // 9
    // [UI thread] The texts become the instance's, which frees them when it goes; the blocks it
    // held before are not freed, so a caller hands back the ones GetConfiguration lent it.
    virtual ZULResult SetConfiguration(TOneWireConfig config) = 0;                                    // 10
    // [UI thread] Arms a search and asks the arbiter for the bus; the callbacks run on the grant.
    virtual ZULResult StartSearch(TDeviceFoundCallback found, TSearchFinishedCallback finished) = 0; // 11
    // [UI thread] Disarms the search: no callback follows.
    virtual ZULResult StopSearch() = 0;                                                               // 12
    // [UI thread] Shows the debug window, non-modal.
    virtual ZULResult ShowDebug() = 0;                                                                // 13
};
