// How the thermometer chips write a temperature into their scratchpad. Pure functions, so
// that the encodings can be checked against the datasheet tables.
#pragma once

#include <cstdint>

namespace tmex {

constexpr double MinTemperature = -55.0;
constexpr double MaxTemperature = 125.0;

// DS18B20 / DS1822: 16-bit two's complement in 1/16 degC; at 11, 10 and 9 bits the lowest
// 1, 2 or 3 bits read 0.
int16_t encodeDs18b20(double celsius, int resolutionBits);
double decodeDs18b20(int16_t raw);

// DS18S20 / DS1820: a 9-bit reading in 1/2 degC (the MSB byte all sign) plus COUNT_REMAIN,
// chosen so that the extended-resolution formula
//     T = (raw >> 1) - 0.25 + (COUNT_PER_C - COUNT_REMAIN) / COUNT_PER_C,  COUNT_PER_C = 16,
// gives the temperature back to 1/16 degC. COUNT_REMAIN stays within 1..16.
struct Ds18s20Reading {
    int16_t raw = 0;
    uint8_t countRemain = 0;
};
constexpr uint8_t Ds18s20CountPerC = 16;
Ds18s20Reading encodeDs18s20(double celsius);
double decodeDs18s20(int16_t raw, uint8_t countRemain, uint8_t countPerC = Ds18s20CountPerC);

// Conversion time in microseconds: 750 ms at 12 bits, halved for each bit less.
int64_t conversionMicroseconds(int resolutionBits);

} // namespace tmex
