// The exported C calls of libibfs32.so. Each one clears the calling thread's last error,
// runs inside a catch-all so that no C++ exception leaves the library, and turns a failure
// inside the driver into an error result.
#include "ibfs32.h"
#include "tmex_ext.h"

#include "adapters.h"
#include "core/Clock.h"
#include "core/Crc.h"
#include "core/LastError.h"
#include "driver/Driver.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

#define TMEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <class R, class F>
R guarded(R errorResult, F&& call) noexcept
{
    try {
        tmex::clearLastError();
        return call();
    } catch (const std::exception& e) {
        try {
            tmex::setLastError(std::string("internal driver error: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            tmex::setLastError("internal driver error");
        } catch (...) {
        }
    }
    return errorResult;
}

// The driver's clock: the steady clock, or the function a test put in its place (TMExtSetClock).
class ReplaceableClock final : public tmex::Clock {
public:
    TimePoint now() const override
    {
        if (const auto function = replacement.load()) return TimePoint(std::chrono::microseconds(function()));
        return std::chrono::steady_clock::now();
    }
    std::atomic<int64_t (*)()> replacement{nullptr};
};

ReplaceableClock& driverClock()
{
    static ReplaceableClock instance;
    return instance;
}

// The process-wide driver of the exported calls: its clock and the adapters of adapters.cpp.
tmex::Driver& driver()
{
    static tmex::Driver instance(std::shared_ptr<const tmex::Clock>(&driverClock(), [](const tmex::Clock*) {}),
                                 tmex::adapterTable());
    return instance;
}

} // namespace

TMEX_EXPORT int16_t TMReadDefaultPort(int16_t* portNum, int16_t* portType)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().readDefaultPort(portNum, portType); });
}

TMEX_EXPORT int32_t TMExtendedStartSession(int16_t portNum, int16_t portType, void*)
{
    return guarded<int32_t>(0, [&] { return driver().startSession(portNum, portType); });
}

TMEX_EXPORT int16_t TMSetup(int32_t session)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().setup(session); });
}

TMEX_EXPORT int16_t TMEndSession(int32_t session)
{
    return guarded<int16_t>(0, [&] { return driver().endSession(session); });
}

TMEX_EXPORT int16_t TMValidSession(int32_t session)
{
    return guarded<int16_t>(0, [&] { return driver().validSession(session); });
}

TMEX_EXPORT int16_t TMFirst(int32_t session, void* state)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().first(session, state); });
}

TMEX_EXPORT int16_t TMNext(int32_t session, void* state)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().next(session, state); });
}

// The same walk with Alarm Search: only devices whose alarm flag is set take part.
TMEX_EXPORT int16_t TMFirstAlarm(int32_t session, void* state)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().firstAlarm(session, state); });
}

TMEX_EXPORT int16_t TMNextAlarm(int32_t session, void* state)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().nextAlarm(session, state); });
}

TMEX_EXPORT int16_t TMFamilySearchSetup(int32_t session, void* state, int16_t family)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL,
                            [&] { return driver().familySearchSetup(session, state, family); });
}

TMEX_EXPORT int16_t TMRom(int32_t session, void* state, int16_t* rom)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().rom(session, state, rom); });
}

TMEX_EXPORT int16_t TMAccess(int32_t session, void* state)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().access(session, state); });
}

TMEX_EXPORT int16_t TMTouchReset(int32_t session)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().touchReset(session); });
}

TMEX_EXPORT int16_t TMTouchByte(int32_t session, int16_t byte)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().touchByte(session, byte); });
}

TMEX_EXPORT int16_t TMTouchBit(int32_t session, int16_t bit)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().touchBit(session, bit); });
}

TMEX_EXPORT int16_t TMOneWireLevel(int32_t session, int16_t operation, int16_t level, int16_t primed)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] {
        return driver().oneWireLevel(session, operation, level, primed);
    });
}

// A bus reset, then the block (TMEX's TMBlockIO): count on presence, 0 without one.
TMEX_EXPORT int16_t TMBlockIO(int32_t session, uint8_t* buffer, int16_t count)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL, [&] { return driver().blockIO(session, buffer, count); });
}

// The block without a reset (TMEX's TMBlockStream): count.
TMEX_EXPORT int16_t TMBlockStream(int32_t session, uint8_t* buffer, int16_t count)
{
    return guarded<int16_t>(TMEXT_ERR_INTERNAL,
                            [&] { return driver().blockStream(session, buffer, count); });
}

// crcType 0: CRC-8 over `length` bytes, carried on from the low 8 bits of `crc`; 1: CRC-16.
// Needs no session.
TMEX_EXPORT uint16_t TMCRC(int16_t length, uint8_t* buffer, uint16_t crc, int16_t crcType)
{
    return guarded<uint16_t>(crc, [&]() -> uint16_t {
        if (length <= 0 || !buffer)
            return crc;
        if (crcType == 0) {
            uint8_t c = static_cast<uint8_t>(crc);
            for (int16_t i = 0; i < length; ++i)
                c = tmex::crc8(c, buffer[i]);
            return c;
        }
        if (crcType == 1) {
            for (int16_t i = 0; i < length; ++i)
                crc = tmex::crc16(crc, buffer[i]);
            return crc;
        }
        tmex::setLastError("TMCRC: crc type " + std::to_string(crcType) + " (0 CRC-8, 1 CRC-16)");
        return crc;
    });
}

TMEX_EXPORT int16_t TMExtAddPort(const char* address, int16_t* portNum, int16_t* portType)
{
    return guarded<int16_t>(0, [&] { return driver().addPort(address, portNum, portType); });
}

TMEX_EXPORT int16_t TMExtSetDefaultPort(int16_t portNum, int16_t portType)
{
    return guarded<int16_t>(0, [&] { return driver().setDefaultPort(portNum, portType); });
}

TMEX_EXPORT int16_t TMExtReloadConfiguration(void)
{
    return guarded<int16_t>(0, [&] { return driver().reloadConfiguration(); });
}

TMEX_EXPORT int16_t TMExtSessionCounts(int16_t portNum, int32_t* started, int32_t* ended)
{
    return guarded<int16_t>(0, [&] { return driver().sessionCounts(portNum, started, ended); });
}

TMEX_EXPORT int16_t TMExtPortState(int16_t portNum, TMExtPortStatus* status)
{
    return guarded<int16_t>(0, [&] { return driver().portState(portNum, status); });
}

// No clearing here: this call reads the error of the one before.
TMEX_EXPORT const char* TMExtLastError(void)
{
    return tmex::lastError();
}

TMEX_EXPORT int16_t TMExtSimSet(int16_t portNum, const char* romText, const char* property,
                                const char* value)
{
    return guarded<int16_t>(0, [&] { return driver().simSet(portNum, romText, property, value); });
}

TMEX_EXPORT int16_t TMExtSetClock(int64_t (*nowMicroseconds)(void))
{
    driverClock().replacement = nowMicroseconds;
    return 1;
}

TMEX_EXPORT int16_t TMExtPortText(int16_t portNum, char* text, int16_t size)
{
    return guarded<int16_t>(0, [&] { return driver().portText(portNum, text, size); });
}

TMEX_EXPORT int32_t TMExtFindAdapters(char* text, int32_t size)
{
    return guarded<int32_t>(0, [&] { return driver().findAdapters(text, size); });
}
