// The DS2480B's serial command bytes, shared by the adapter and the emulator.
//
// In Command Mode a byte with bit 7 set is a communication command (bits 6..5 the function,
// bits 3..2 the speed), one with bit 7 clear a configuration read or write. In Data Mode every
// byte is put on the wire, except 0xE3, which switches back to Command Mode unless it is sent
// twice (then it is one 0xE3 data byte).
#pragma once

#include <cstdint>

namespace tmex::ds2480b {

constexpr uint8_t DataMode = 0xE1;
constexpr uint8_t CommandMode = 0xE3;
constexpr uint8_t PulseTermination = 0xF1;

// Speed bits 3..2.
constexpr uint8_t SpeedStandard = 0x00;
constexpr uint8_t SpeedFlexible = 0x04;
constexpr uint8_t SpeedOverdrive = 0x08;
constexpr uint8_t SpeedMask = 0x0C;

// Communication commands (function in bits 6..5, bit 0 set).
constexpr uint8_t FunctionMask = 0xE1;
constexpr uint8_t SingleBit = 0x81;       // | BitOne | speed | StrongPullupAfter
constexpr uint8_t SearchAccelerator = 0xA1; // | AcceleratorOn | speed
constexpr uint8_t Reset = 0xC1;           // | speed
constexpr uint8_t Pulse = 0xE1;           // | 0x0C | options; 0xED: 5 V strong pull-up
constexpr uint8_t BitOne = 0x10;
constexpr uint8_t StrongPullupAfter = 0x02;
constexpr uint8_t AcceleratorOn = 0x10;
constexpr uint8_t PulseStrongPullup = 0xED; // 5 V, not armed for every byte
constexpr uint8_t PulseProgramming = 0x10;  // the 12 V programming pulse instead of 5 V
constexpr uint8_t PulseArm = 0x02;          // a pull-up after every data byte

// Reset replies: bits 1..0.
constexpr uint8_t ResetShorted = 0x00;
constexpr uint8_t ResetPresence = 0x01;
constexpr uint8_t ResetAlarmPresence = 0x02;
constexpr uint8_t ResetNoPresence = 0x03;
constexpr uint8_t ChipRevisionMask = 0x1C;
constexpr uint8_t ChipRevisionDs2480b = 3 << 2;

// Configuration parameters (code in bits 6..4 of a write, bits 3..1 of a read) and the value
// codes used here.
enum Parameter : uint8_t {
    SlewRate = 1,            // PDSRC
    ProgrammingPulse = 2,    // PPD
    StrongPullupDuration = 3, // SPUD
    WriteOneLowTime = 4,     // W1LT
    SampleOffset = 5,        // DSO / W0RT
    LoadThreshold = 6,       // LOAD
    BaudRate = 7,            // RBR
};
constexpr uint8_t InfiniteDuration = 7;

constexpr uint8_t configWrite(Parameter p, uint8_t value)
{
    return static_cast<uint8_t>((p << 4) | (value << 1) | 1);
}
constexpr uint8_t configRead(Parameter p) { return static_cast<uint8_t>((p << 1) | 1); }

} // namespace tmex::ds2480b
