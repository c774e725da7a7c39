// The emulated DS2480B byte for byte: what real clients (digitemp, owserver) send and the
// replies they accept.
#include "ds2480b/Ds2480bChip.h"
#include "sim/BusDescription.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tmex::test {
namespace {

using Bytes = std::vector<uint8_t>;

class TmexDs2480bChip : public ::testing::Test {
protected:
    void load(std::string_view description)
    {
        std::string error;
        bus = parseBusDescription(description, "chip-bus.txt", clock, error);
        ASSERT_TRUE(bus) << error;
        chip = std::make_unique<Ds2480bChip>(*bus);
        chip->masterReset();
        send({0xC1}); // timing byte
    }

    void SetUp() override { load("device 28 0000045A1B2C temperature=21.5\n"); }

    Bytes send(const Bytes& bytes)
    {
        Bytes out;
        for (uint8_t b : bytes)
            chip->receive(b, out);
        return out;
    }

    std::shared_ptr<ManualSimClock> clock = std::make_shared<ManualSimClock>();
    std::shared_ptr<SimBus> bus;
    std::unique_ptr<Ds2480bChip> chip;
};

TEST_F(TmexDs2480bChip, TimingByteIsSilentAfterEveryMasterReset)
{
    chip->masterReset();
    EXPECT_EQ(send({0xC1}), Bytes{});
    EXPECT_EQ(send({0xC1}), Bytes{0xCD});
    // A NUL in Command Mode is the master reset a pty can carry.
    EXPECT_EQ(send({0x00, 0xC1, 0xC5}), Bytes{0xCD});
    EXPECT_TRUE(chip->complaints().empty());
}

struct Exchange {
    const char* name;
    Bytes sent;
    Bytes replies;
};

class TmexDs2480bChipClients : public TmexDs2480bChip,
                               public ::testing::WithParamInterface<Exchange> {};

TEST_P(TmexDs2480bChipClients, AnswersAsClientsExpect)
{
    EXPECT_EQ(send(GetParam().sent), GetParam().replies);
    EXPECT_TRUE(chip->complaints().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TmexDs2480bChipClients,
    ::testing::Values(
        Exchange{"DigitempDetect", {0x17, 0x45, 0x5B, 0x0F, 0x91}, {0x16, 0x44, 0x5A, 0x00, 0x93}},
        Exchange{"OwfsInit",
                 {0x71, 0x0F, 0xC5, 0x45, 0x5B, 0x3F, 0x29, 0x95, 0xC5},
                 {0x70, 0x00, 0xCD, 0x44, 0x5A, 0x3E, 0x28, 0x97, 0xCD}},
        Exchange{"SingleBitsAtEachSpeed",
                 {0x91, 0x95, 0x99, 0x81, 0x85, 0x89},
                 {0x93, 0x97, 0x9B, 0x80, 0x84, 0x88}},
        Exchange{"SilentCommands", {0xE1, 0xE3, 0xF1, 0xB5, 0xA5, 0xB1, 0xA1}, {}},
        // Data Mode: Skip ROM, Read Scratchpad, one byte read; E3 E3 is one data byte 0xE3.
        Exchange{"DataModeAndEscape",
                 {0xC5, 0xE1, 0xCC, 0xBE, 0xFF, 0xE3, 0xE3, 0xE3, 0xC5},
                 {0xCD, 0xCC, 0xBE, 0x50, 0x05 & 0xE3, 0xCD}},
        // SPUD infinite: the pulse answers only when 0xF1 ends it; with no pulse F1 is silent.
        Exchange{"PulseAnswersOnTermination", {0x3F, 0xED, 0xF1, 0xF1}, {0x3E, 0xEC}},
        Exchange{"BitWithPullupAnswersTwice", {0x3F, 0x97, 0xF1}, {0x3E, 0x97, 0xEC}},
        // digitemp's owLevel(NORMAL) after a pull-up: F1 ED F1 gives exactly two bytes.
        Exchange{"DigitempLevelNormal", {0x3F, 0xED, 0xF1, 0xED, 0xF1}, {0x3E, 0xEC, 0xEC}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TmexDs2480bChip, ConfigurationReadsBackWhatWasWritten)
{
    for (uint8_t p = 1; p <= 7; ++p)
        for (uint8_t v = 0; v <= 7; ++v) {
            uint8_t write = static_cast<uint8_t>((p << 4) | (v << 1) | 1);
            uint8_t read = static_cast<uint8_t>((p << 1) | 1);
            EXPECT_EQ(send({write, read}), (Bytes{static_cast<uint8_t>(write & 0xFE),
                                                   static_cast<uint8_t>(v << 1)}))
                << int(p) << "/" << int(v);
        }
}

TEST_F(TmexDs2480bChip, ResetRepliesCarryRevisionThree)
{
    load("");
    EXPECT_EQ(send({0xC5, 0xC1}), (Bytes{0xCF, 0xCF}));
    load("device 01 00000F00BA11\nbus short=yes\n");
    EXPECT_EQ(send({0xC5}), Bytes{0xCC});
}

TEST_F(TmexDs2480bChip, BytesItDoesNotKnowAreLoggedAndUnanswered)
{
    EXPECT_EQ(send({0x02, 0x01, 0xFD, 0x8D, 0xEF, 0xE5}), Bytes{});
    EXPECT_EQ(chip->complaints().size(), 6u);
    // A command while the pull-up runs is a client's fault too.
    EXPECT_EQ(send({0x3F, 0xED, 0xC5}), Bytes{0x3E});
    EXPECT_EQ(chip->complaints().size(), 7u);
}

// The accelerator packs ROM bit n at 2n+1 of the 16 bytes, its discrepancy flag at 2n.
TEST_F(TmexDs2480bChip, AcceleratorReportsRomAndDiscrepancies)
{
    load("device 28 0000045A1B2C\ndevice 28 0000045A1B2D\n");
    Bytes out = send({0xC5, 0xE1, 0xF0, 0xE3, 0xB5, 0xE1});
    ASSERT_EQ(out, (Bytes{0xCD, 0xF0}));
    Bytes zeros(16, 0x00);
    Bytes reply = send(zeros);
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(send({0xE3, 0xA5}), Bytes{});
    Rom rom{};
    uint64_t discrepancies = 0;
    for (int n = 0; n < 64; ++n) {
        if ((reply[n / 4] >> (2 * (n % 4) + 1)) & 1)
            rom[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
        if ((reply[n / 4] >> (2 * (n % 4))) & 1)
            discrepancies |= uint64_t(1) << n;
    }
    // The two differ first in serial bit 0 (ROM bit 8): the 0 branch was taken there.
    EXPECT_EQ(rom, makeRom(0x28, 0x0000045A1B2C));
    EXPECT_TRUE((discrepancies >> 8) & 1);
    EXPECT_EQ(discrepancies, uint64_t(1) << 8);

    // Nobody answering (an empty bus after its reset): every bit reads 1 with its flag.
    load("");
    send({0xC5, 0xE1, 0xF0, 0xE3, 0xB5, 0xE1});
    EXPECT_EQ(send(zeros), Bytes(16, 0xFF));
    EXPECT_TRUE(chip->complaints().empty());
}

} // namespace
} // namespace tmex::test
