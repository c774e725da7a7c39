#include "test_bus_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "iBTMEXPW.h"
#include "tmex_ext.h"

std::string TestDriverPath()
{
    if (const char* folder = std::getenv("ZUL_PLUGIN_DIR"); folder && *folder)
        return std::string(folder) + "/libibfs32.so";
    // Test programs are built into the program folder, the driver into its plugins/.
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    const std::string exe(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/')) + "/plugins/libibfs32.so";
}

namespace {

std::filesystem::path NewTempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sensorbus-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

void WriteFile(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

} // namespace

TSimBus::TSimBus(const std::string& description, bool withDefault) : folder_(NewTempFolder())
{
    WriteFile(folder_ / "bus.txt", description);
    WriteFile(folder_ / "ports.conf",
              std::string(withDefault ? "default = 1\n" : "") + "port 1 = sim:bus.txt\n");
    setenv("TMEX_PORTS", (folder_ / "ports.conf").c_str(), 1);
    if (TMExtReloadConfiguration() != 1)
        ADD_FAILURE() << "driver rejects the test configuration: " << TMExtLastError();
}

TSimBus::~TSimBus()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

TSimBus::TCounts TSimBus::SessionCounts() const
{
    TCounts counts;
    if (TMExtSessionCounts(Port, &counts.Started, &counts.Ended) != 1)
        ADD_FAILURE() << "no session counts: " << TMExtLastError();
    return counts;
}

void TSimBus::Set(const std::string& romText, const std::string& property, const std::string& value) const
{
    if (TMExtSimSet(Port, romText.c_str(), property.c_str(), value.c_str()) != 1)
        ADD_FAILURE() << "TMExtSimSet " << property << "=" << value << ": " << TMExtLastError();
}

uint8_t TestCrc8(const std::vector<uint8_t>& bytes)
{
    uint8_t crc = 0;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : crc >> 1;
    }
    return crc;
}

std::string SimRomText(uint8_t family, uint64_t serial)
{
    std::vector<uint8_t> rom{family};
    for (int i = 0; i < 6; ++i) rom.push_back(static_cast<uint8_t>(serial >> (8 * i)));
    char text[17];
    std::snprintf(text, sizeof text, "%02X%012llX%02X", TestCrc8(rom),
                  static_cast<unsigned long long>(serial & 0xFFFFFFFFFFFFull), family);
    return text;
}

std::string SimDeviceLine(uint8_t family, uint64_t serial, const std::string& properties)
{
    char line[64];
    std::snprintf(line, sizeof line, "device %02X %012llX", family,
                  static_cast<unsigned long long>(serial & 0xFFFFFFFFFFFFull));
    return std::string(line) + (properties.empty() ? "" : " " + properties) + "\n";
}

std::vector<TRecordingVariables::TStore> TRecordingVariables::Stores() const
{
    std::lock_guard lock(mutex_);
    return stores_;
}

uint32_t TRecordingVariables::References() const
{
    std::lock_guard lock(mutex_);
    return references_;
}

uint32_t TRecordingVariables::AddRef()
{
    std::lock_guard lock(mutex_);
    return ++references_;
}

uint32_t TRecordingVariables::Release()
{
    std::lock_guard lock(mutex_);
    return --references_;
}

ZULResult TRecordingVariables::SetVariableFloat(const char* id, float value)
{
    if (ThrowOnStore) throw std::runtime_error("variable store failed");
    std::lock_guard lock(mutex_);
    stores_.push_back({id, value});
    return ZUL_OK;
}
