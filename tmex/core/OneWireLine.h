// The 1-Wire operations of one port, composed from its adapter's primitives where the adapter
// offers no fast path (as w1_io.c does for Linux bus masters), plus the line level: a strong
// pull-up can be switched on at once or armed to start right after the next bit or byte.
#pragma once

#include "core/BusMaster.h"
#include "core/SearchState.h"

#include "OneWireCommands.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tmex {

enum class LineLevel { Normal = 0, StrongPullup = 1 };
enum class Prime { Now = 0, AfterBit = 1, AfterByte = 2 };

// Why the last operation failed.
enum class LineFailure { None, Short, Adapter, Protocol, NotSupported };

enum class SearchOutcome {
    Found,  // a device is current in the state
    NoMore, // the walk is over, or nobody answered
    Error,  // bus short, adapter failure or a corrupt ROM (error() says which)
};

class OneWireLine {
public:
    explicit OneWireLine(BusMaster& master) : master_(master) {}

    BusMaster& master() { return master_; }

    // A reset ends a strong pull-up and drops an armed one.
    ResetResult reset();
    std::optional<bool> touchBit(bool bit);
    std::optional<uint8_t> touchByte(uint8_t byte);
    bool writeBytes(std::span<const uint8_t> bytes);
    // Each byte of `data` sent and replaced by the byte read back, in one exchange where the
    // adapter can (TMBlockIO, TMBlockStream); with resetFirst a reset goes in front and its
    // result is returned (Presence without one). A pull-up armed for after the next byte
    // follows the block's last byte.
    ResetResult block(std::span<uint8_t> data, bool resetFirst);
    std::optional<Triplet> triplet(bool direction);

    // Reset, then Match ROM, then the 8 ROM bytes, as one block. Presence on success.
    ResetResult select(const Rom& rom);

    bool setLevel(LineLevel level, Prime prime);
    LineLevel level() const { return level_; }

    // One pass of the AN187 search with `command` (Search ROM or Alarm Search), continuing
    // from `state`; on Found, state.rom holds the device.
    SearchOutcome search(SearchState& state, uint8_t command);

    const std::string& error() const { return error_; }
    LineFailure failure() const { return failure_; }

private:
    bool endStrongPullup();
    std::optional<bool> slot(bool bit, bool strongPullupAfter);
    void adapterFailed();

    BusMaster& master_;
    LineLevel level_ = LineLevel::Normal;
    std::optional<Prime> armed_;
    std::string error_;
    LineFailure failure_ = LineFailure::None;
};

} // namespace tmex
