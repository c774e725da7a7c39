// UReaderThread: one temperature reading on a thread of its own.
//
// The sensor instance starts a TReaderThread when the arbiter grants it the bus, polls Running
// from the UI thread, then reads Success and destroys the object. The worker thread makes the
// TMEX calls and the SetVariableFloat call; Running and Success are the only state it shares with
// its owner.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "OneWireFamilies.h"
#include "UOneWireBase.h"
#include "SensorNode_Types.h"
#include "ZULPtr.h"

class TReaderThread {
public:
    // [UI thread] Copies Config, including its Variable1 text (null stays null, empty stays
    // empty), takes a reference to Variables, and starts the reading as soon as the object is
    // complete. Running and Success are both true before the constructor returns. Never throws:
    // if no thread can be started, the object is at once finished with Success false.
    TReaderThread(const TOneWireConfig& Config, IZULVariableManager* Variables, TReadOptions Options = {});

    // [UI thread] Waits for the thread to end, then lets go of the variable service.
    ~TReaderThread();

    TReaderThread(const TReaderThread&) = delete;
    TReaderThread& operator=(const TReaderThread&) = delete;

    // [any thread] True until the body has finished, the variable store included.
    bool Running() const { return FRunning.load(std::memory_order_acquire); }
    // [any thread] False only when an error was raised inside the body. Final once Running is
    // false.
    bool Success() const { return FSuccess.load(std::memory_order_acquire); }
    // [UI thread] What the reading found out; read it only once Running is false.
    const TReadReport& Report() const { return FReport; }

private:
    void Execute() noexcept;
    void Read(const TOneWireFamily& Family);

    // The thread's own configuration. Variable1 points into FVariable1; the other variable
    // texts belong to the instance, which may change or free them meanwhile, so they are not kept.
    TOneWireConfig FConfig{};
    std::optional<std::string> FVariable1;
    ZULPtr<IZULVariableManager> FVariables;
    TReadOptions FOptions;
    TReadReport FReport; // written by the worker before Running turns false
    std::atomic<bool> FRunning{true};
    std::atomic<bool> FSuccess{true};
    std::thread FThread; // last: starts once everything above is in place
};
