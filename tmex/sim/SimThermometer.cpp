#include "sim/SimThermometer.h"

#include "core/Crc.h"
#include "sim/SimValues.h"
#include "sim/TemperatureCodec.h"

#include "OneWireCommands.h"

#include <chrono>
#include <cmath>

namespace tmex {

namespace {

// Configuration register: bit 7 reads 0, R1 R0 in bits 6 and 5, bits 4..0 read 1.
uint8_t configForResolution(int bits)
{
    return static_cast<uint8_t>(((bits - 9) << 5) | 0x1F);
}

} // namespace

SimThermometer::SimThermometer(const SimFamily& family, uint64_t serial)
    : SimDevice(family, serial)
{
    powerUp();
}

uint8_t SimThermometer::configuration(uint8_t written) const
{
    if (thermocouple_)
        return static_cast<uint8_t>(0xF0 | address_);
    if (addressed())
        return static_cast<uint8_t>((written & 0x60) | 0x10 | address_);
    return static_cast<uint8_t>((written & 0x60) | 0x1F);
}

void SimThermometer::powerUp()
{
    // +85 degC in the temperature register until the first conversion; TH, TL and the
    // configuration come from the EEPROM.
    if (thermocouple_)
        scratch_ = {0x00, 0x00, 0x00, 0x00, configuration(0), 0xFF, 0xFF, 0xFF};
    else if (nineBitOnly())
        scratch_ = {0xAA, 0x00, eepromTh_, eepromTl_, 0xFF, 0xFF, 0x0C, Ds18s20CountPerC};
    else
        scratch_ = {0x50, 0x05, eepromTh_, eepromTl_, configuration(eepromConfig_), 0xFF, 0x0C, 0x10};
    alarm_ = false;
    conversion_.reset();
    function_ = Function::Done;
}

std::array<uint8_t, 9> SimThermometer::scratchpad() const
{
    std::array<uint8_t, 9> bytes{};
    for (int i = 0; i < 8; ++i)
        bytes[i] = scratch_[i];
    bytes[8] = crc8(std::span<const uint8_t>(scratch_.data(), 8));
    return bytes;
}

int SimThermometer::resolution() const
{
    return nineBitOnly() ? 9 : ((scratch_[4] >> 5) & 3) + 9;
}

SimDuration SimThermometer::conversionTime() const
{
    if (thermocouple_)
        return std::chrono::milliseconds(100);
    int64_t us = nineBitOnly() ? conversionMicroseconds(12) : conversionMicroseconds(resolution());
    return std::chrono::microseconds(us);
}

void SimThermometer::busEvent(BusEvent event, SimTime now)
{
    if (!conversion_ || faultNoConversion_)
        return;
    Conversion& c = *conversion_;
    if (!parasite_) {
        if (now - c.start >= conversionTime())
            finishConversion();
        return;
    }
    if (c.awaitingPullup) {
        if (event == BusEvent::StrongPullupOn) {
            c.awaitingPullup = false;
            c.start = now;
        } else {
            conversion_.reset(); // no power for the conversion
        }
        return;
    }
    if (now - c.start >= conversionTime()) {
        finishConversion();
        return;
    }
    if (event != BusEvent::StrongPullupOn)
        conversion_.reset(); // the pull-up ended before the conversion did
}

void SimThermometer::finishConversion()
{
    conversion_.reset();
    int wholeDegrees = 0;
    if (thermocouple_) {
        const bool fault = thermocoupleFaults_ != 0;
        const auto thermocouple = static_cast<int16_t>(std::lround(temperature_ * 4) * 4 + (fault ? 1 : 0));
        const auto cold = static_cast<int16_t>(std::lround(coldJunction_ * 16) * 16 + thermocoupleFaults_);
        scratch_[0] = static_cast<uint8_t>(thermocouple & 0xFF);
        scratch_[1] = static_cast<uint8_t>((thermocouple >> 8) & 0xFF);
        scratch_[2] = static_cast<uint8_t>(cold & 0xFF);
        scratch_[3] = static_cast<uint8_t>((cold >> 8) & 0xFF);
        alarm_ = false; // no alarm registers
        return;
    }
    if (nineBitOnly()) {
        Ds18s20Reading reading = encodeDs18s20(temperature_);
        scratch_[0] = static_cast<uint8_t>(reading.raw & 0xFF);
        scratch_[1] = static_cast<uint8_t>((reading.raw >> 8) & 0xFF);
        scratch_[6] = reading.countRemain;
        scratch_[7] = Ds18s20CountPerC;
        wholeDegrees = reading.raw >> 1;
    } else {
        int16_t raw = encodeDs18b20(temperature_, resolution());
        scratch_[0] = static_cast<uint8_t>(raw & 0xFF);
        scratch_[1] = static_cast<uint8_t>((raw >> 8) & 0xFF);
        wholeDegrees = raw >> 4;
    }
    int th = static_cast<int8_t>(scratch_[2]);
    int tl = static_cast<int8_t>(scratch_[3]);
    // DS18B20/DS1822 alarm at or above TH; the DS18S20 only above it.
    alarm_ = wholeDegrees <= tl || (nineBitOnly() ? wholeDegrees > th : wholeDegrees >= th);
}

void SimThermometer::selected()
{
    function_ = Function::Command;
    bit_ = 0;
    byte_ = 0;
}

void SimThermometer::command(uint8_t code, SimTime now)
{
    bit_ = 0;
    byte_ = 0;
    switch (code) {
    case W1_CONVERT_TEMP:
        function_ = Function::Convert;
        if (lostConversionsLeft_ > 0) {
            // As a starved conversion: nothing runs, the register keeps its value, and the
            // device reads as done at once.
            --lostConversionsLeft_;
            conversion_.reset();
            return;
        }
        conversion_ = Conversion{now, parasite_};
        return;
    case W1_READ_SCRATCHPAD:
        function_ = Function::ReadScratchpad;
        sending_ = scratchpad();
        if (faultCrc_ || crcErrorsLeft_ > 0)
            sending_[8] = static_cast<uint8_t>(~sending_[8]);
        if (crcErrorsLeft_ > 0)
            --crcErrorsLeft_;
        return;
    case W1_WRITE_SCRATCHPAD:
    case W1_COPY_SCRATCHPAD:
    case W1_RECALL_EEPROM:
        if (thermocouple_) {
            function_ = Function::Done; // the MAX31850 has no such command
            return;
        }
        break;
    default:
        break;
    }
    switch (code) {
    case W1_WRITE_SCRATCHPAD:
        function_ = Function::WriteScratchpad;
        bytesReceived_ = 0;
        return;
    case W1_COPY_SCRATCHPAD:
        eepromTh_ = scratch_[2];
        eepromTl_ = scratch_[3];
        if (!nineBitOnly())
            eepromConfig_ = scratch_[4];
        function_ = Function::Done;
        return;
    case W1_RECALL_EEPROM:
        scratch_[2] = eepromTh_;
        scratch_[3] = eepromTl_;
        if (!nineBitOnly())
            scratch_[4] = configuration(eepromConfig_);
        function_ = Function::Done;
        return;
    case W1_READ_PSUPPLY:
        function_ = Function::ReadPowerSupply;
        return;
    default:
        function_ = Function::Done; // unknown command: the device stays silent
        return;
    }
}

void SimThermometer::writeScratchpadByte(int index, uint8_t value)
{
    if (index == 2) {
        if (!fixedResolution_)
            scratch_[4] = configuration(value);
    }
    else
        scratch_[2 + index] = value;
}

bool SimThermometer::functionDrive()
{
    switch (function_) {
    case Function::ReadScratchpad:
        return bit_ >= 72 || ((sending_[bit_ / 8] >> (bit_ % 8)) & 1);
    case Function::Convert:
        if (faultNoConversion_)
            return false;
        return parasite_ || !conversion_;
    case Function::ReadPowerSupply:
        return !parasite_; // a parasite-powered device pulls the slot low
    case Function::Command:
    case Function::WriteScratchpad:
    case Function::Done:
        return true;
    }
    return true;
}

void SimThermometer::functionSample(bool level, SimTime now)
{
    switch (function_) {
    case Function::Command:
        byte_ |= static_cast<uint8_t>(level) << bit_;
        if (++bit_ == 8)
            command(byte_, now);
        return;
    case Function::ReadScratchpad:
        if (bit_ < 72)
            ++bit_;
        return;
    case Function::WriteScratchpad:
        byte_ |= static_cast<uint8_t>(level) << bit_;
        if (++bit_ == 8) {
            writeScratchpadByte(bytesReceived_++, byte_);
            bit_ = 0;
            byte_ = 0;
            if (bytesReceived_ == (nineBitOnly() ? 2 : 3))
                function_ = Function::Done;
        }
        return;
    case Function::Convert:
    case Function::ReadPowerSupply:
    case Function::Done:
        return;
    }
}

std::string SimThermometer::set(std::string_view key, std::string_view value)
{
    if (key == "temperature" || key == "cold-junction") {
        if (key == "cold-junction" && !thermocouple_)
            return notApplicable(key);
        // A thermocouple's range: type K, -270 to 1372 degC; the register holds -2048 to 2047.75.
        const bool wide = thermocouple_ && key == "temperature";
        auto t = parseNumber(value);
        if (!t || !(*t >= (wide ? -270.0 : MinTemperature) && *t <= (wide ? 1372.0 : MaxTemperature)))
            return badValue(key, value, wide ? "a number from -270 to 1372" : "a number from -55 to 125");
        (key == "temperature" ? temperature_ : coldJunction_) = *t;
        return {};
    }
    if (key == "part" || key == "address") {
        if (!addressed())
            return notApplicable(key);
        if (key == "part") {
            if (value != "ds1825" && value != "max31850")
                return badValue(key, value, "ds1825 or max31850");
            thermocouple_ = value == "max31850";
            if (thermocouple_)
                temperature_ = 25.0;
        } else {
            auto pins = parseInteger(value);
            if (!pins || *pins < 0 || *pins > 15)
                return badValue(key, value, "0 to 15");
            address_ = static_cast<uint8_t>(*pins);
        }
        powerUp();
        return {};
    }
    if (key == "power") {
        bool parasite;
        if (value == "external")
            parasite = false;
        else if (value == "parasite")
            parasite = true;
        else
            return badValue(key, value, "external or parasite");
        if (parasite != parasite_)
            conversion_.reset();
        parasite_ = parasite;
        return {};
    }
    if (key == "resolution") {
        auto bits = parseInteger(value);
        if (thermocouple_)
            return notApplicable(key);
        if (nineBitOnly()) {
            if (bits != 9)
                return badValue(key, value, std::string("a ") + family().part + " has 9 bits only");
            return {};
        }
        if (!bits || *bits < 9 || *bits > 12)
            return badValue(key, value, "9, 10, 11 or 12");
        eepromConfig_ = configForResolution(*bits);
        scratch_[4] = configuration(eepromConfig_);
        return {};
    }
    if (key == "fixed-resolution") {
        auto fixed = parseYesNo(value);
        if (!fixed)
            return badValue(key, value, "yes or no");
        if (nineBitOnly())
            return notApplicable(key);
        fixedResolution_ = *fixed;
        return {};
    }
    if (key == "th" || key == "tl") {
        auto degrees = parseInteger(value);
        if (!degrees || *degrees < -128 || *degrees > 127)
            return badValue(key, value, "whole degrees from -128 to 127");
        uint8_t reg = static_cast<uint8_t>(static_cast<int8_t>(*degrees));
        (key == "th" ? eepromTh_ : eepromTl_) = reg;
        scratch_[key == "th" ? 2 : 3] = reg;
        return {};
    }
    if (key == "fault") {
        bool crc = false;
        bool noConversion = false;
        uint8_t faults = 0;
        std::string_view rest = value;
        while (true) {
            size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            if (item == "crc")
                crc = true;
            else if (item == "no-conversion")
                noConversion = true;
            else if (thermocouple_ && (item == "open-circuit" || item == "short-gnd" || item == "short-vdd"))
                faults |= item == "open-circuit" ? 0x01 : item == "short-gnd" ? 0x02 : 0x04;
            else if (item != "none" || value != "none")
                return badValue(key, value, thermocouple_ ? "none, crc, no-conversion, open-circuit, short-gnd or short-vdd, joined by commas"
                                                          : "none, crc, no-conversion or crc,no-conversion");
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        if (faultNoConversion_ && !noConversion)
            conversion_.reset(); // the stuck conversion is abandoned
        faultCrc_ = crc;
        faultNoConversion_ = noConversion;
        thermocoupleFaults_ = faults;
        return {};
    }
    if (key == "crc-errors" || key == "lost-conversions") {
        auto count = parseInteger(value);
        if (!count || *count < 0 || *count > 1000000)
            return badValue(key, value, "a count from 0 to 1000000");
        (key == "crc-errors" ? crcErrorsLeft_ : lostConversionsLeft_) = static_cast<int>(*count);
        return {};
    }
    if (key == "present") {
        std::string error = SimDevice::set(key, value);
        if (error.empty() && !present())
            conversion_.reset();
        return error;
    }
    return SimDevice::set(key, value);
}

} // namespace tmex
