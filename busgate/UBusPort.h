// TBusPort: the port of one arbiter instance, its setting `Port` (onewire/UPortSetting.h),
// which the arbiter's sensors read and open. The arbiter checks it without touching the bus:
// whether the driver knows the port, whether another arbiter has the same one, and the state
// the driver keeps from the sensors' sessions (open, devices seen, the last failure). A new
// error goes to the host's log once, as it appears. The port and its state are declared to the
// host under "Declared/Port" (Name, Number, State "ok"/"failing"/"unknown", Cause;
// docs/declarations.md), written when they change. [UI thread]
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "UPortDriver.h"
#include "ZULTypes.h"

struct TBusPortState {
    std::string Setting;          // as stored; "" the default port
    int16_t PortNum = 0;          // 0 when the port is not known
    std::string PortText;         // what the number stands for
    TMExtPortStatus Status{};     // valid with PortNum
    std::string Error;            // what is wrong with the port; "" when nothing is
    std::string Note;             // why the state cannot be known (no driver); not an error

    // One line for the page: "port 1 (sim:/..): open, 4 devices seen" or the error.
    std::string Describe() const;
    // "port 1 (sim:/..)", "Port 7", "the default port".
    std::string Where() const;
};

class TBusPort {
public:
    using TLogger = std::function<void(int32_t kind, const std::string& text)>;

    TBusPort(IZULSettings* settings, IZULInstanceControl* instanceControl, uint16_t instanceID,
             const ZULGUID& module, TLogger log);

    // Reads the setting again and checks everything: the port, the other arbiters, the state.
    const TBusPortState& Check();
    // Only the driver's state of the port found by the last Check: no settings are read.
    const TBusPortState& Refresh();
    const TBusPortState& State() const { return state_; }

    // Stores a new setting and checks it. False with `error` when it cannot be stored.
    bool SetPort(const std::string& setting, std::string& error);

private:
    void CheckSetting();
    void Settle(std::string error);
    // Declares the port and its state when they changed; returns the state.
    const TBusPortState& Declared();

    IZULSettings* settings_;
    IZULInstanceControl* instanceControl_;
    uint16_t instanceID_;
    ZULGUID module_;
    TLogger log_;
    TBusPortState state_;
    std::string logged_;        // the error last logged
    bool settingError_ = false; // the setting names no port, or another arbiter's
    std::string declared_;      // the declaration written last
};
