#include "OneWireReading.h"

const char* ReadingCauseText(TReadingCause Cause)
{
    switch (Cause) {
    case TReadingCause::None: return "";
    case TReadingCause::DriverMissing: return "driver missing";
    case TReadingCause::PortUnavailable: return "port busy or failing";
    case TReadingCause::DeviceNotFound: return "device not found";
    case TReadingCause::BusError: return "bus error";
    case TReadingCause::ConversionNotDone: return "conversion not done";
    case TReadingCause::CrcError: return "CRC error after retries";
    case TReadingCause::PowerOnValue: return "power-on value";
    case TReadingCause::InvalidValue: return "invalid scratchpad";
    case TReadingCause::BadRomText: return "bad ROM text";
    case TReadingCause::UnsupportedFamily: return "unsupported family";
    case TReadingCause::NoVariable: return "no variable";
    case TReadingCause::SensorFault: return "sensor fault";
    }
    return "unknown cause";
}

std::string TReadingReport::Text() const
{
    if (Good()) return {};
    std::string text = ReadingCauseText(Cause);
    if (!Detail.empty()) text += " (" + Detail + ")";
    return text;
}
