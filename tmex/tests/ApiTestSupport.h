// Tests of libibfs32.so through its exported calls only: a private folder for the port
// configuration and bus descriptions, and the transactions a TMEX user makes.
#pragma once

#include "ibfs32.h"
#include "tmex_ext.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tmex::apitest {

namespace fs = std::filesystem;

using State = std::vector<unsigned char>;
using RomWords = std::array<int16_t, 8>;

class TmexApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tmex-api-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "xdg");
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
        ::unsetenv("TMEX_PORTS");
        TMExtSetDefaultPort(0, 0);
        TMExtReloadConfiguration();
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path write(const std::string& name, const std::string& text)
    {
        fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    // Writes a port configuration, points TMEX_PORTS at it and loads it.
    void usePorts(const std::string& text)
    {
        ::setenv("TMEX_PORTS", write("ports.conf", text).c_str(), 1);
        ASSERT_EQ(TMExtReloadConfiguration(), 1) << TMExtLastError();
    }

    // A port 1 on a simulated bus of the given description.
    void useBus(const std::string& description)
    {
        write("bus.txt", description);
        usePorts("default = 1\nport 1 = sim:bus.txt\n");
    }

    int32_t start(int16_t port = 1)
    {
        int32_t session = TMExtendedStartSession(port, TMEXT_PORT_TYPE_SIM, nullptr);
        EXPECT_GT(session, 0) << TMExtLastError();
        return session;
    }

public:
    static RomWords currentRom(int32_t session, State& state)
    {
        RomWords rom{};
        EXPECT_EQ(TMRom(session, state.data(), rom.data()), 1) << TMExtLastError();
        return rom;
    }

    static std::string romText(const RomWords& rom)
    {
        std::string text;
        char digits[3];
        for (int i = 7; i >= 0; --i) {
            std::snprintf(digits, sizeof digits, "%02X", rom[i]);
            text += digits;
        }
        return text;
    }

    static std::vector<RomWords> listDevices(int32_t session)
    {
        State state(TMEX_STATE_SIZE);
        std::vector<RomWords> roms;
        for (int16_t r = TMFirst(session, state.data()); r == 1 && roms.size() < 100;
             r = TMNext(session, state.data()))
            roms.push_back(currentRom(session, state));
        return roms;
    }

    static uint8_t crcOf(const uint8_t* bytes, int n)
    {
        uint16_t crc = 0;
        for (int i = 0; i < n; ++i)
            crc = TMCRC(1, const_cast<uint8_t*>(&bytes[i]), crc, 0) & 0xFF;
        return static_cast<uint8_t>(crc);
    }

    // Access, Read Scratchpad, nine bytes; false when the access fails.
    static bool readScratchpad(int32_t session, State& state, std::array<uint8_t, 9>& bytes)
    {
        if (TMAccess(session, state.data()) != 1)
            return false;
        TMTouchByte(session, 0xBE);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(TMTouchByte(session, 0xFF));
        return true;
    }

protected:
    fs::path dir;
};

} // namespace tmex::apitest
