// The 1-Wire driver library libibfs32.so: the TMEX calls with their C binary interface.
// Results and small arguments are 16-bit, session handles 32-bit. `state` is the caller's
// TMEX_STATE_SIZE-byte buffer holding a search position; `rom` is eight 16-bit integers, one ROM
// byte each, rom[0] the family code, rom[7] the CRC. `buffer` of the block calls: `count` bytes
// sent in turn, each replaced by the byte read back. No call throws; a failing adapter gives
// error results (0 or negative), never a hang.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t TMEX_STATE_SIZE = 15360;

#define TMEX_CALLS(X)                                                                          \
    X(int16_t, TMReadDefaultPort, (int16_t * portNum, int16_t * portType))                     \
    X(int32_t, TMExtendedStartSession, (int16_t portNum, int16_t portType, void* reserved))    \
    X(int16_t, TMSetup, (int32_t session))                                                     \
    X(int16_t, TMEndSession, (int32_t session))                                                \
    X(int16_t, TMValidSession, (int32_t session))                                              \
    X(int16_t, TMFirst, (int32_t session, void* state))                                        \
    X(int16_t, TMNext, (int32_t session, void* state))                                         \
    X(int16_t, TMFirstAlarm, (int32_t session, void* state))                                   \
    X(int16_t, TMNextAlarm, (int32_t session, void* state))                                    \
    X(int16_t, TMFamilySearchSetup, (int32_t session, void* state, int16_t family))            \
    X(int16_t, TMRom, (int32_t session, void* state, int16_t* rom))                            \
    X(int16_t, TMAccess, (int32_t session, void* state))                                       \
    X(int16_t, TMTouchReset, (int32_t session))                                                \
    X(int16_t, TMTouchByte, (int32_t session, int16_t byte))                                   \
    X(int16_t, TMTouchBit, (int32_t session, int16_t bit))                                     \
    X(int16_t, TMOneWireLevel, (int32_t session, int16_t operation, int16_t level, int16_t primed)) \
    X(int16_t, TMBlockIO, (int32_t session, uint8_t* buffer, int16_t count))                  \
    X(int16_t, TMBlockStream, (int32_t session, uint8_t* buffer, int16_t count))              \
    X(uint16_t, TMCRC, (int16_t length, uint8_t* buffer, uint16_t crc, int16_t crcType))

extern "C" {
#define TMEX_DECLARE(ret, name, args) ret name args;
TMEX_CALLS(TMEX_DECLARE)
#undef TMEX_DECLARE
}

// Function pointer types for binding the library at run time (dlsym).
#define TMEX_POINTER_TYPE(ret, name, args) using name##Fn = ret(*) args;
TMEX_CALLS(TMEX_POINTER_TYPE)
#undef TMEX_POINTER_TYPE
