// A DS2480B serial 1-Wire line driver, byte for byte as a host sees it on the serial line, in
// front of a simulated bus: Command and Data Mode with the 0xE3 escape, the timing byte after
// a master reset, configuration reads and writes, reset, single bits, the strong pull-up pulse
// and the search accelerator. Chip revision 3 (a DS2480B) in every reset reply.
//
// Strict where real clients are: a byte that means nothing to the chip here (a reserved code,
// a 12 V pulse, a command while a pulse runs) is answered with nothing and recorded in
// complaints(), so that a test sees a host that sends it. Not thread-safe.
#pragma once

#include "ds2480b/Ds2480bCommands.h"
#include "sim/SimBus.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tmex {

class Ds2480bChip {
public:
    // How the chip spends a timed strong pull-up: asleep for that long unless told otherwise
    // (a fuzz target or a test moves its manual clock instead).
    using Wait = std::function<void(std::chrono::microseconds)>;

    explicit Ds2480bChip(SimBus& bus, Wait wait = {});

    // One byte from the host; the chip's replies to it (none, one, or a pulse response too)
    // are appended to `out`.
    void receive(uint8_t byte, std::vector<uint8_t>& out);

    // Power-up or master reset (a BREAK, the serial line closed and opened again): Command
    // Mode, accelerator off, the pull-up ended, and the next byte is the timing byte.
    void masterReset();

    bool calibrated() const { return calibrated_; }
    bool dataMode() const { return dataMode_; }
    bool pulseRunning() const { return pulseRunning_; }
    uint8_t parameter(ds2480b::Parameter p) const { return parameters_[p]; }
    const std::vector<std::string>& complaints() const { return complaints_; }

private:
    void command(uint8_t byte, std::vector<uint8_t>& out);
    void data(uint8_t byte, std::vector<uint8_t>& out);
    uint8_t acceleratedNibbles(uint8_t byte);
    void startPulse(uint8_t responseBase, std::vector<uint8_t>& out);
    void endPulse(std::vector<uint8_t>& out);
    void complain(uint8_t byte, const std::string& why);

    SimBus& bus_;
    Wait wait_;
    bool calibrated_ = false;
    bool dataMode_ = false;
    bool escapePending_ = false; // in Data Mode, an 0xE3 came: the next byte decides
    bool accelerator_ = false;
    bool acceleratorLost_ = false; // nobody answered during this accelerated search
    bool pulseRunning_ = false;
    uint8_t pulseResponse_ = 0;
    uint8_t speed_ = ds2480b::SpeedStandard;
    std::array<uint8_t, 8> parameters_{};
    std::vector<std::string> complaints_;
};

} // namespace tmex
