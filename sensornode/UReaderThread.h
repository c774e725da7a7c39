// UReaderThread: one temperature reading on a thread of its own.
//
// The sensor instance starts a TReaderThread when the arbiter grants it the bus and returns to its
// event loop; the worker tells it through Done that the reading has ended, and the instance then
// reads Success and destroys the object. The worker thread makes the TMEX calls and the
// SetVariableFloat calls; Running and Success are the only state it shares with its owner.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "OneWireFamilies.h"
#include "OneWireReading.h"
#include "UOneWireBase.h"
#include "SensorNode_Types.h"
#include "ZULPtr.h"

class TReaderThread {
public:
    // [UI thread] Copies Config, including its variable texts (null stays null, empty stays
    // empty), takes a reference to Variables, and starts the reading as soon as the object is
    // complete. Running and Success are both true before the constructor returns. Never throws:
    // if no thread can be started, the object is at once finished with Success false.
    // Port: the port of the instance's arbiter, as OpenPort takes it (empty: the default port).
    // Done: called once, as the reading's very last action, after Running has turned false: on
    // the worker thread, or within the constructor when no thread could be started. It must not
    // wait for the owner; the owner hands it on to its own thread.
    TReaderThread(const TOneWireConfig& Config, IZULVariableManager* Variables, TReadOptions Options = {},
                  std::string Port = {}, std::function<void()> Done = {});

    // [UI thread] Waits for the thread to end, then lets go of the variable service.
    ~TReaderThread();

    // [owner] Waits for the thread to end; Running is false afterwards.
    void Join();

    TReaderThread(const TReaderThread&) = delete;
    TReaderThread& operator=(const TReaderThread&) = delete;

    // [any thread] True until the body has finished, the variable store included.
    bool Running() const { return FRunning.load(std::memory_order_acquire); }
    // [any thread] False only when an error was raised inside the body. Final once Running is
    // false.
    bool Success() const { return FSuccess.load(std::memory_order_acquire); }
    // [owner, once Running is false] What the reading came to: good when a value reached the host
    // variable, else the cause. A failure raised in the body (Success false) is not in it.
    const TReadingReport& Report() const { return FReport; }
    // [owner, once Running is false] What the reading found out besides (power mode, resolution).
    const TReadReport& Found() const { return FFound; }
    // [owner, once Running is false] The model of the device ("DS18B20", "DS1825", "MAX31850"):
    // by its scratchpad after a good reading, else its family's; empty for a family not read.
    const std::string& Model() const { return FModel; }
    // [owner, once Running is false] The temperature of a good reading, stored or not.
    const std::optional<float>& Value() const { return FValue; }

private:
    void Execute() noexcept;
    void Read(const TOneWireFamily& Family);
    // Whether the configuration can be read at all, without touching the bus.
    bool ConfigurationReadable(const TOneWireFamily*& Family);

    // Stores the values of the family's slots after the first from the reading's scratchpad,
    // each to its chosen variable; a slot without a variable, or without a value, is left out.
    void StoreOtherSlots(const TOneWireFamily& Family, const TScratchpad& Scratchpad);

    // The thread's own configuration. Variable1 to Variable4 point into FVariables' texts, since
    // the instance may change or free its own meanwhile.
    TOneWireConfig FConfig{};
    std::optional<std::string> FVariableTexts[4];
    std::string FPort;
    ZULPtr<IZULVariableManager> FVariables;
    TReadOptions FOptions;
    // Both written by the worker before Running turns false.
    TReadingReport FReport;
    TReadReport FFound;
    std::string FModel;
    std::optional<float> FValue;
    std::function<void()> FDone;
    std::atomic<bool> FRunning{true};
    std::atomic<bool> FSuccess{true};
    std::thread FThread; // last: starts once everything above is in place
};
