#include "sim/TemperatureCodec.h"

#include <cmath>

namespace tmex {

namespace {

int sixteenths(double celsius)
{
    return static_cast<int>(std::lround(celsius * 16.0));
}

int floorDiv(int a, int b)
{
    int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

int16_t encodeDs18b20(double celsius, int resolutionBits)
{
    int raw = sixteenths(celsius);
    int unusedBits = 12 - resolutionBits;
    raw &= ~((1 << unusedBits) - 1);
    return static_cast<int16_t>(raw);
}

double decodeDs18b20(int16_t raw)
{
    return raw / 16.0;
}

Ds18s20Reading encodeDs18s20(double celsius)
{
    // T16 = 16 * TEMP_READ + 12 - COUNT_REMAIN with COUNT_REMAIN in 1..16, so TEMP_READ is
    // floor((T16 + 4) / 16). The 9-bit reading is the nearest half degree that has that
    // TEMP_READ: the half-degree bit is set from a quarter above the whole degree on.
    int t16 = sixteenths(celsius);
    int tempRead = floorDiv(t16 + 4, 16);
    int countRemain = 16 * tempRead + 12 - t16;
    bool half = t16 - 16 * tempRead >= 4;
    Ds18s20Reading reading;
    reading.raw = static_cast<int16_t>(2 * tempRead + (half ? 1 : 0));
    reading.countRemain = static_cast<uint8_t>(countRemain);
    return reading;
}

double decodeDs18s20(int16_t raw, uint8_t countRemain, uint8_t countPerC)
{
    int tempRead = raw >> 1; // arithmetic: keeps the sign
    if (countPerC == 0)
        return tempRead;
    return tempRead - 0.25 + static_cast<double>(countPerC - countRemain) / countPerC;
}

int64_t conversionMicroseconds(int resolutionBits)
{
    return 750000 >> (12 - resolutionBits);
}

} // namespace tmex
