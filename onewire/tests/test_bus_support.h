// Shared by the bus and reader tests: a simulated bus per test, ROM texts as the simulated bus
// forms them, and a variable service that records what the readers store.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "NullServices.h"
#include "ZULTypes.h"

// The shortest time a reading can take: the conversion wait counts 1000 steps of a millisecond
// tick, whose first step may already be under way when the wait starts.
inline constexpr std::chrono::microseconds ConversionWaitAtLeast{999000};
// The shortest time an externally powered sensor's reading takes: the simulated DS18B20's 750 ms
// conversion at 12 bits, whose end the done-bit wait sees.
inline constexpr std::chrono::microseconds PoweredConversionAtLeast{750000};

// The driver file the tests bind: libibfs32.so in the plug-in folder of the build.
std::string TestDriverPath();

// A simulated bus for one test: writes the bus description and a port configuration that makes
// it port 1 and the default port, points TMEX_PORTS at that configuration and has the driver
// read it again, forgetting the buses of earlier tests. Removes its files when destroyed.
class TSimBus {
public:
    static constexpr int16_t Port = 1;

    explicit TSimBus(const std::string& description, bool withDefault = true);
    ~TSimBus();
    TSimBus(const TSimBus&) = delete;
    TSimBus& operator=(const TSimBus&) = delete;

    struct TCounts {
        int32_t Started = 0;
        int32_t Ended = 0;
    };
    // Sessions started and ended on port 1 since the bus was loaded.
    TCounts SessionCounts() const;

    // Changes a device while the bus runs (TMExtSimSet).
    void Set(const std::string& romText, const std::string& property, const std::string& value) const;

    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// The 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1) over bytes, computed here independently of the driver.
uint8_t TestCrc8(const std::vector<uint8_t>& bytes);

// The ROM id text of a simulated device written "device FF SSSSSSSSSSSS" (family, then the 48-bit
// serial number most significant digit first): CRC, serial, family.
std::string SimRomText(uint8_t family, uint64_t serial);

// The "device ..." line of a bus description for that device, with optional properties.
std::string SimDeviceLine(uint8_t family, uint64_t serial, const std::string& properties = {});

// A variable service that records SetVariableFloat calls and counts its references. Every other
// operation answers E_NOTIMPL.
class TRecordingVariables final : public nulls::VariableManager {
public:
    struct TStore {
        std::string Id;
        float Value;
    };

    // When set, SetVariableFloat throws instead of recording.
    bool ThrowOnStore = false;

    std::vector<TStore> Stores() const;
    uint32_t References() const;

    uint32_t AddRef() override;
    uint32_t Release() override;
    ZULResult SetVariableFloat(const char* id, float value) override;

private:
    mutable std::mutex mutex_;
    std::vector<TStore> stores_;
    uint32_t references_ = 1; // the test's own
};
