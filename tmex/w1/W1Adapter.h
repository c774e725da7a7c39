// The `w1` port adapter: a bus master of the Linux kernel's 1-Wire core (w1-gpio on a Raspberry
// Pi, the DS9490R through ds2490, the DS2482 I2C bridges through ds2482, ...), driven through
// the core's netlink connector with master commands: reset, touch (bytes out, the bytes read
// back) and search; a block (a reset and its bytes, as a select and a scratchpad read) is one
// message of two commands.
//
// Port text: `w1:MASTER`, MASTER the name sysfs gives it (w1_bus_master1); `w1:MASTER@SOCKET`
// talks the same messages to a w1 emulator (w1-emu) on the unix socket SOCKET instead of the
// kernel.
//
// What the protocol offers shapes the adapter: there is no single time slot, so a read slot is
// a byte of read slots of which the first is taken, and a lone written 0 is refused; there is
// no strong pull-up, so parasite-powered devices need external power on this adapter; the
// kernel's search finds every device at once, and a search pass is the walk of that list.
#pragma once

#include "core/AdapterFactory.h"
#include "core/BusMaster.h"
#include "w1/W1Connection.h"

#include <chrono>
#include <memory>
#include <string>

namespace tmex {

class W1Adapter final : public BusMaster {
public:
    W1Adapter(uint32_t masterId, std::string socketPath);

    std::string name() const override;
    bool open() override;
    void close() override;
    ResetResult reset() override;
    std::optional<bool> touchBit(bool bit, bool strongPullupAfter) override;
    bool setStrongPullup(bool on) override;
    BusMasterCapabilities capabilities() const override;
    std::optional<uint8_t> touchByte(uint8_t byte, bool strongPullupAfter) override;
    std::optional<SearchPassResult> searchPass(uint8_t command, const Rom& preferred, bool resetFirst) override;
    ResetResult touchBlock(std::span<uint8_t> data, bool resetFirst) override;

private:
    // Master commands in one message; nullopt with the error set when the message failed.
    std::optional<std::vector<w1::CommandResult>> run(std::vector<w1::Command> commands,
                                                      std::chrono::milliseconds timeout);
    std::optional<w1::CommandResult> run(w1::Command command, std::chrono::milliseconds timeout);
    // A reset's status as the core passes it on.
    ResetResult resetResult(const w1::CommandResult& result);
    // The bytes of a touch, or false with the error set.
    bool touchResult(const w1::CommandResult& result, std::span<uint8_t> data);

    uint32_t masterId_;
    std::string socketPath_;
    w1::Connection connection_;
};

// What a search of the whole bus found turned into one pass of AN187: at each ROM bit the
// devices still in the walk either agree, or differ (a discrepancy) and `preferred` decides.
SearchPassResult searchPassOver(const std::vector<Rom>& roms, const Rom& preferred);

// The factory of the `w1` row: MASTER or MASTER@SOCKET (SOCKET an absolute path).
std::unique_ptr<BusMaster> makeW1Adapter(const std::string& address, const AdapterContext& context,
                                         std::string& error);

// The kernel's bus masters, for the `w1` row: each as its port address and what drives it.
std::vector<FoundAdapter> findW1Masters(std::vector<std::string>& notes);

} // namespace tmex
