#include "ds2480b/Ds2480bChip.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace tmex {

using namespace ds2480b;

namespace {

// Strong pull-up durations of the SPUD value codes 0..5, in microseconds (6 is not to be
// used, 7 is infinite).
constexpr std::array<int, 6> PullupMicros = {16400, 65500, 131000, 262000, 524000, 1048000};

std::string hex(uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

} // namespace

Ds2480bChip::Ds2480bChip(SimBus& bus, Wait wait) : bus_(bus), wait_(std::move(wait))
{
    if (!wait_)
        wait_ = [](std::chrono::microseconds d) { std::this_thread::sleep_for(d); };
    // Power-up values as the datasheet quotes them: PPD 512 us, SPUD 524 ms, RBR 9600.
    parameters_[ProgrammingPulse] = 4;
    parameters_[StrongPullupDuration] = 4;
}

void Ds2480bChip::masterReset()
{
    if (pulseRunning_ || bus_.strongPullup())
        bus_.setStrongPullup(false);
    calibrated_ = false;
    dataMode_ = false;
    escapePending_ = false;
    accelerator_ = false;
    acceleratorLost_ = false;
    pulseRunning_ = false;
    speed_ = SpeedStandard;
    parameters_[BaudRate] = 0; // 9600
}

void Ds2480bChip::complain(uint8_t byte, const std::string& why)
{
    complaints_.push_back(hex(byte) + ": " + why);
}

void Ds2480bChip::receive(uint8_t byte, std::vector<uint8_t>& out)
{
    if (!calibrated_) {
        // The timing byte: the chip measures the baud rate from it and does nothing else.
        calibrated_ = true;
        return;
    }
    if (dataMode_) {
        if (escapePending_) {
            escapePending_ = false;
            if (byte == CommandMode) {
                data(byte, out); // 0xE3 0xE3: one 0xE3 data byte
                return;
            }
            dataMode_ = false;
            command(byte, out);
            return;
        }
        if (byte == CommandMode) {
            escapePending_ = true;
            return;
        }
        data(byte, out);
        return;
    }
    command(byte, out);
}

void Ds2480bChip::startPulse(uint8_t responseBase, std::vector<uint8_t>& out)
{
    bus_.setStrongPullup(true);
    pulseResponse_ = responseBase;
    uint8_t spud = parameters_[StrongPullupDuration];
    if (spud == InfiniteDuration) {
        pulseRunning_ = true; // the response waits for 0xF1
        return;
    }
    if (spud < PullupMicros.size())
        wait_(std::chrono::microseconds(PullupMicros[spud]));
    bus_.setStrongPullup(false);
    out.push_back(pulseResponse_);
}

void Ds2480bChip::endPulse(std::vector<uint8_t>& out)
{
    pulseRunning_ = false;
    bus_.setStrongPullup(false);
    out.push_back(pulseResponse_);
}

void Ds2480bChip::command(uint8_t byte, std::vector<uint8_t>& out)
{
    if (byte == PulseTermination) {
        // With no pulse running there is nothing to end and nothing to answer.
        if (pulseRunning_)
            endPulse(out);
        return;
    }
    if (pulseRunning_) {
        complain(byte, "command while the strong pull-up runs (end it with 0xF1 first)");
        return;
    }
    if (byte == DataMode) {
        dataMode_ = true;
        return;
    }
    if (byte == 0x00) {
        // What a NUL sent at 4800 baud (a master reset) looks like on a line whose rate
        // cannot be seen.
        masterReset();
        return;
    }
    if ((byte & 0x80) == 0) {
        if ((byte & 1) == 0) {
            complain(byte, "not a command (bit 0 clear)");
            return;
        }
        uint8_t code = (byte >> 4) & 7;
        if (code != 0) { // write: the echo without bit 0
            parameters_[code] = (byte >> 1) & 7;
            out.push_back(byte & 0xFE);
            return;
        }
        uint8_t read = (byte >> 1) & 7;
        if (read == 0) {
            complain(byte, "configuration read of parameter 0");
            return;
        }
        out.push_back(static_cast<uint8_t>(parameters_[read] << 1));
        return;
    }
    uint8_t speed = byte & SpeedMask;
    switch (byte & FunctionMask) {
    case SingleBit: {
        if (speed == SpeedMask) {
            complain(byte, "single bit with speed code 11");
            return;
        }
        speed_ = speed;
        bool level = bus_.slot((byte & BitOne) != 0);
        out.push_back(static_cast<uint8_t>((byte & 0xFC) | (level ? 3 : 0)));
        if (byte & StrongPullupAfter)
            startPulse(PulseStrongPullup & 0xFC, out);
        return;
    }
    case SearchAccelerator:
        if (speed == SpeedMask) {
            complain(byte, "search accelerator with speed code 11");
            return;
        }
        speed_ = speed;
        accelerator_ = (byte & AcceleratorOn) != 0;
        acceleratorLost_ = false;
        return;
    case Reset: {
        if (speed == SpeedMask) {
            complain(byte, "reset with speed code 11");
            return;
        }
        speed_ = speed;
        uint8_t status = ResetNoPresence;
        switch (bus_.reset()) {
        case ResetResult::Presence:
            status = ResetPresence;
            break;
        case ResetResult::Short:
            status = ResetShorted;
            break;
        case ResetResult::NoPresence:
        case ResetResult::Error:
            break;
        }
        out.push_back(static_cast<uint8_t>(0xC0 | ChipRevisionDs2480b | status));
        return;
    }
    default: // Pulse function and the reserved codes sharing its space
        if (speed != SpeedMask) {
            complain(byte, "reserved code in Command Mode");
            return;
        }
        if (byte & PulseProgramming) {
            complain(byte, "12 V programming pulse: no programming voltage here");
            return;
        }
        if (byte & PulseArm) {
            complain(byte, "armed strong pull-up after every byte is not emulated");
            return;
        }
        startPulse(byte & 0xFC, out);
        return;
    }
}

// Four ROM bits, each as (read, read, write): the host's bit at 2j+1 is its choice at a
// discrepancy; the reply carries the bit written at 2j+1 and the discrepancy flag at 2j.
uint8_t Ds2480bChip::acceleratedNibbles(uint8_t byte)
{
    uint8_t reply = 0;
    for (int j = 0; j < 4; ++j) {
        bool wanted = (byte >> (2 * j + 1)) & 1;
        bool id = bus_.slot(true);
        bool complement = bus_.slot(true);
        bool direction = true;
        bool discrepancy = true;
        if (acceleratorLost_ || (id && complement)) {
            acceleratorLost_ = true; // nobody answers; every further bit reads 1, flagged
        } else if (id != complement) {
            direction = id;
            discrepancy = false;
        } else {
            direction = wanted;
        }
        bus_.slot(direction);
        reply |= static_cast<uint8_t>((direction << (2 * j + 1)) | (discrepancy << (2 * j)));
    }
    return reply;
}

void Ds2480bChip::data(uint8_t byte, std::vector<uint8_t>& out)
{
    if (accelerator_) {
        out.push_back(acceleratedNibbles(byte));
        return;
    }
    uint8_t read = 0;
    for (int i = 0; i < 8; ++i)
        read |= static_cast<uint8_t>(bus_.slot((byte >> i) & 1) << i);
    out.push_back(read);
}

} // namespace tmex
