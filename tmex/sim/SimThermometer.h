// DS18S20/DS1820 (family 0x10), DS18B20 (0x28) and DS1822 (0x22) after selection: the
// function commands Convert T, Read/Write/Copy Scratchpad, Recall E2 and Read Power Supply.
//
// Conversions take their real time (750 ms; DS18B20/DS1822 less at lower resolutions) on the
// bus's clock. Externally powered, the device answers read slots after Convert T with 0 while
// it converts and 1 when done. Parasite powered, it converts only if the strong pull-up comes
// straight after the Convert T byte and stays on for the whole conversion; anything else
// (a slot, a reset, the pull-up ending early) starves it and the temperature register keeps
// its old value, 85 degC after power-up.
#pragma once

#include "sim/SimDevice.h"

#include <array>
#include <optional>

namespace tmex {

class SimThermometer final : public SimDevice {
public:
    SimThermometer(const SimFamily& family, uint64_t serial);

    std::string set(std::string_view key, std::string_view value) override;

    // The nine bytes Read Scratchpad sends, CRC last (as a healthy device sends them).
    std::array<uint8_t, 9> scratchpad() const;
    bool converting() const { return conversion_.has_value(); }
    double temperature() const { return temperature_; }

protected:
    void busEvent(BusEvent event, SimTime now) override;
    void selected() override;
    bool functionDrive() override;
    void functionSample(bool level, SimTime now) override;
    bool alarmFlag() const override { return alarm_; }
    void powerUp() override;

private:
    enum class Function { Command, ReadScratchpad, WriteScratchpad, Convert, ReadPowerSupply, Done };

    struct Conversion {
        SimTime start;
        bool awaitingPullup = false; // parasite: the pull-up must be the very next thing
    };

    bool nineBitOnly() const { return family().kind == SimFamilyKind::Thermometer9Bit; }
    int resolution() const;
    SimDuration conversionTime() const;
    void command(uint8_t code, SimTime now);
    void finishConversion();
    void writeScratchpadByte(int index, uint8_t value);

    // What the sensor feels, and how it is wired.
    double temperature_ = 25.0;
    bool parasite_ = false;
    bool faultCrc_ = false;
    bool faultNoConversion_ = false;
    bool fixedResolution_ = false; // a clone whose configuration register ignores writes

    // EEPROM: TH, TL and (DS18B20/DS1822) the configuration register.
    uint8_t eepromTh_ = 0x4B;
    uint8_t eepromTl_ = 0x46;
    uint8_t eepromConfig_ = 0x7F;

    std::array<uint8_t, 8> scratch_{};
    bool alarm_ = false;
    std::optional<Conversion> conversion_;

    Function function_ = Function::Done;
    int bit_ = 0;
    uint8_t byte_ = 0;
    int bytesReceived_ = 0;
    std::array<uint8_t, 9> sending_{};
};

} // namespace tmex
