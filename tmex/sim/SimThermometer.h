// DS18S20/DS1820 (family 0x10), DS18B20 (0x28), DS1822 (0x22), DS28EA00 (0x42) and family
// 0x3B (DS1825, or with part=max31850 a MAX31850) after selection: the function commands
// Convert T, Read/Write/Copy Scratchpad, Recall E2 and Read Power Supply.
//
// The DS1825 is a DS18B20 whose configuration register holds its four address pins in bits 3
// to 0 (bit 4 reads 1) whatever is written. The MAX31850 converts its thermocouple in 100 ms:
// bytes 0 and 1 the 14-bit thermocouple temperature in 0.25 degC and the fault flag in bit 0,
// bytes 2 and 3 the 12-bit cold junction in 1/16 degC and the faults (bit 0 open circuit, 1
// short to GND, 2 short to VDD), byte 4 1111 and the address pins, bytes 5 to 7 FF; it takes
// no Write or Copy Scratchpad and no Recall E2, and both registers read 0 before its first
// conversion.
//
// Conversions take their real time (750 ms; DS18B20/DS1822 less at lower resolutions) on the
// bus's clock. Externally powered, the device answers read slots after Convert T with 0 while
// it converts and 1 when done. Parasite powered, it converts only if the strong pull-up comes
// straight after the Convert T byte and stays on for the whole conversion; anything else
// (a slot, a reset, the pull-up ending early) starves it and the temperature register keeps
// its old value, 85 degC after power-up.
//
// Faults: for good (fault=crc, fault=no-conversion) or for the next N times (crc-errors=N,
// lost-conversions=N), so that a test sees a reader recover.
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
    bool busy() const override { return conversion_.has_value(); }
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
    bool addressed() const { return family().kind == SimFamilyKind::ThermometerAddressed; }
    // The configuration register as the part reads it: a DS1825 keeps its address pins.
    uint8_t configuration(uint8_t written) const;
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
    bool fixedResolution_ = false;  // a clone whose configuration register ignores writes
    int crcErrorsLeft_ = 0;         // the next reads of the scratchpad that get a bad CRC
    int lostConversionsLeft_ = 0;   // the next Convert T commands that do not convert
    // Family 0x3B: the part, its address pins, and the MAX31850's cold junction and faults.
    bool thermocouple_ = false;
    uint8_t address_ = 0x0F;        // every pin tied to DQ
    double coldJunction_ = 25.0;
    uint8_t thermocoupleFaults_ = 0; // byte 2 bits 0 to 2 as the part reports them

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
