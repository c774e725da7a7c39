// What one reading of a sensor came to: a good value, or the one cause that stopped it, with what
// the reading took on the way (scratchpads that failed their CRC, extra reads and conversions).
// Plain data, shared by the readers, the reader thread, the sensor instance's health and tmexctl.
#pragma once

#include <cstdint>
#include <string>

enum class TReadingCause : uint8_t {
    None = 0,          // a good reading
    DriverMissing,     // the TMEX driver is not bound
    PortUnavailable,   // no default port, no session (busy, held by another program) or a failed set-up
    DeviceNotFound,    // the device is not on the bus or does not answer its selection
    BusError,          // a driver call on the read path failed or echoed a wrong byte
    ConversionNotDone, // the done bit still read 0 after the conversion wait
    CrcError,          // every scratchpad read failed its CRC
    PowerOnValue,      // the power-on 85 degC came back, and the conversion again did not confirm it
    InvalidValue,      // an intact scratchpad that cannot be a reading: all zeros, 127.94 degC
    BadRomText,        // the configured ROM id text is not 16 hexadecimal digits
    UnsupportedFamily, // the configured family has no reader
    NoVariable,        // the reading had no host variable to go to
    SensorFault,       // the part reports a fault of what it measures (a thermocouple's open circuit)
};

// The short words of a cause as logs, the page, the store and tmexctl show them ("" for None).
const char* ReadingCauseText(TReadingCause Cause);

struct TReadingReport {
    TReadingCause Cause = TReadingCause::None;
    std::string Detail;     // what the driver or the check said; may be empty
    uint32_t CrcErrors = 0; // scratchpads read with a bad CRC
    uint32_t Retries = 0;   // scratchpads read again and conversions run again

    bool Good() const { return Cause == TReadingCause::None; }
    // The cause and its detail: "device not found (no presence pulse)"; "" for a good reading.
    std::string Text() const;
};

// A failed reading's report, for the readers' early exits.
inline TReadingReport ReadingFailure(TReadingCause Cause, std::string Detail = {})
{
    TReadingReport report;
    report.Cause = Cause;
    report.Detail = std::move(Detail);
    return report;
}
