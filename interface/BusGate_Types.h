// The arbiter's module interface and the records in which its queue leaves it.
#pragma once

#include "ZULTypes.h"

constexpr ZULGUID MODULE_GUID_BUSGATE = {0xCED1D815, 0x2477, 0x4B05, {0x8F, 0x65, 0x0E, 0x44, 0x75, 0x91, 0x30, 0x63}};
constexpr ZULGUID IID_IZULTMEX = {0xC1D478E9, 0x2A3E, 0x4344, {0xBC, 0xC4, 0x37, 0xC8, 0x92, 0xF5, 0x87, 0x51}};

// Where an arbiter keeps its port among its settings (read by its sensors too), for whoever
// prepares an instance before it first runs (the host's demo); framework/UPortSetting.h reads it.
constexpr const char* BUSGATE_SETTINGS_PATH = "Settings";
constexpr const char* BUSGATE_KEY_PORT = "Port";

constexpr uint8_t QUEUE_STATUS_WAITING = 0;
constexpr uint8_t QUEUE_STATUS_RUNNING = 1;

constexpr uint8_t QUEUE_ORIGIN_REQUEST = 0; // the instance asked
constexpr uint8_t QUEUE_ORIGIN_ALARM = 1;   // the arbiter's alarm search found its device in alarm

// One session request.
struct TQueueItem {
    uint16_t InstanceID; // the requesting instance
    double Queued;       // arrival, days since 1899-12-30, local time
    uint8_t Status;      // QUEUE_STATUS_WAITING or QUEUE_STATUS_RUNNING
    uint8_t Origin;      // QUEUE_ORIGIN_REQUEST or QUEUE_ORIGIN_ALARM
};
static_assert(offsetof(TQueueItem, InstanceID) == 0);
static_assert(offsetof(TQueueItem, Queued) == 8);
static_assert(offsetof(TQueueItem, Status) == 16);
static_assert(offsetof(TQueueItem, Origin) == 17);
static_assert(sizeof(TQueueItem) == 24);

// A queue snapshot: an array allocated with malloc, owned by the receiver, who frees it with free().
using TQueueItems = TQueueItem*;

// The arbiter's receive entry runs on any thread; its queue has a lock of its own.
struct IZULTMEX : IZULModule {
    virtual ZULResult Reserved1(int32_t ignored) = 0;                 // 9 [any thread] does nothing, 0
    virtual ZULResult Reserved2(int32_t ignored) = 0;                 // 10 [any thread] does nothing, 0
    // [any thread] A copy of the queue, head first; caller frees *items; empty: null and 0.
    virtual ZULResult GetQueue(TQueueItems* items, int32_t* count) = 0; // 11
    virtual ZULResult ShowDebug() = 0;                                // 12 [UI thread] the debug window, non-modal
};
