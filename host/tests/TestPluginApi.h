// The test plug-ins' side door: a test reaches a loaded test plug-in through the extra export
// TestPluginControl (dlopen of the same file gives the same library), watches what the host does
// to it and tells its instances what to do inside a call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ZULTypes.h"

// Module GUIDs of the test plug-ins. TestDevice connects to TestIO or TestSplitter, TestSplitter
// to TestIO, TestIO to nothing.
constexpr ZULGUID kTestIOGuid = {0x7E57A001, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr ZULGUID kTestSplitterGuid = {0x7E57A001, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
constexpr ZULGUID kTestDeviceGuid = {0x7E57A001, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

struct TestEvent {
    std::string module; // the module's name
    std::string what;   // Register, Unregister, Create, SetMessageHandlers, Receive, ShowPropertyPage,
                        // HidePropertyPage, SaveSettings, Destroy
    uint16_t instance = 0;
    uint16_t sender = 0;
    uint8_t targets = 0;
    int32_t message = 0;
    int32_t data = 0;
    bool pageShown = false; // Destroy: the page was still there
};

struct TestPluginApi {
    // Set by the test; every event of the library goes there.
    std::function<void(const TestEvent&)> record;
    // Runs inside an instance's ReceiveHandler, after the event was recorded.
    std::function<void(uint16_t self, uint16_t sender, int32_t message, int32_t data)> onReceive;
    bool failCreate = false;       // CreateInstance answers E_FAIL
    bool noReceiveHandler = false; // SetMessageHandlers hands back an empty ReceiveHandler
    std::atomic<int> liveInstances{0};
    std::atomic<int> kernelHeld{0}; // 1 between Register and Unregister

    // Sends through the SendHandler that instance `from` was given.
    ZULResult (*send)(uint16_t from, ZULTargets targets, int32_t message, int32_t data, int32_t extra) = nullptr;
    // The instance's own reference count, or -1 when it does not exist.
    int (*references)(uint16_t id) = nullptr;
};

using TestPluginControlEntry = TestPluginApi* (*)();
