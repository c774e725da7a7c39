// The test plug-in FrameworkTestModule: a minimal module on TZULInstanceBase with a
// module-specific interface of its own, ITestProbe, through which a test sees and drives the
// instance. Only ZULModuleInfo is exported; everything else is reached through interfaces.
#pragma once

#include "ZULTypes.h"

constexpr ZULGUID MODULE_GUID_TESTMODULE = {0x5E1F0C2A, 0x7B3D, 0x4C11, {0x9A, 0x02, 0x31, 0x6E, 0x44, 0xD0, 0x58, 0x17}};
constexpr ZULGUID IID_ITestProbe = {0xA3C95B10, 0x4E27, 0x4F8B, {0x81, 0x6D, 0x0C, 0x52, 0x9E, 0x3A, 0x77, 0xB4}};
// The modules the test module names as its counterparts.
constexpr ZULGUID TEST_PARENT_A = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
constexpr ZULGUID TEST_PARENT_B = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

constexpr const char* TEST_MODULE_NAME = "OneWire";
constexpr const char* TEST_MODULE_DESCRIPTION = "Module framework test module";
constexpr double TEST_MODULE_DATESTAMP = 38418.3154441782;

// Instance IDs for which the test module's building fails: by an exception, or with no object.
constexpr uint16_t TEST_ID_BUILD_THROWS = 0xFFFE;
constexpr uint16_t TEST_ID_BUILD_NULL = 0xFFFD;

// The settings the test module keeps, under the path "Settings".
constexpr const char* TEST_KEY_COUNTER = "Counter";
constexpr const char* TEST_KEY_LABEL = "Label";

// What the test can see of an instance.
struct TTestProbe {
    uint16_t InstanceID;
    int32_t LoadCount;    // LoadSettings calls
    int32_t SaveCount;    // SaveSettings calls
    int32_t Counter;      // the value read by the last LoadSettings
    char Label[64];       // the text read by the last LoadSettings
    int32_t ReceiveCount; // messages that reached the receive entry
    uint16_t LastSender;
    uint8_t LastTargets;
    int32_t LastMessage, LastData, LastExtra;
    bool HasSettings, HasInstanceControl, HasVariables;
    uint64_t DebugWindow;   // the address of the instance's debug window (a QWidget), 0 for none
    uint64_t PropertyPage;  // the address of the shown page (a QWidget), 0 for none
};

struct ITestProbe : IZULModule {
    virtual ZULResult GetProbe(TTestProbe* probe) = 0;                                              // 9
    virtual ZULResult SendTest(uint8_t targets, int32_t message, int32_t data, int32_t extra) = 0; // 10
    virtual ZULResult AddDebugLine(const char* text) = 0;                                           // 11
    virtual ZULResult ShowDebug() = 0;                                                              // 12
};
