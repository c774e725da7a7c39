// One port adapter as the driver sees it, after the bus masters of Linux drivers/w1: the
// primitives every adapter has (reset, one time slot, the strong pull-up) and optional fast
// paths (a whole byte, a search triplet, a whole search pass) for adapters whose hardware does
// those in one go, and optional capabilities beyond the bus (simulator control) for the few
// adapters that have them.
// OneWireLine composes bytes, triplets and the search from the primitives when an adapter
// offers no fast path.
//
// An adapter is used by one session at a time; the driver serialises the calls (any thread).
#pragma once

#include "core/Rom.h"
#include "core/SimControl.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tmex {

enum class ResetResult {
    Presence,   // at least one device answered with a presence pulse
    NoPresence, // the line stayed high: nothing on the bus
    Short,      // the line stayed low: bus shorted
    Error,      // the adapter did not answer; error() says why
};

// The three slots of one search step: the id bit and its complement read from the devices,
// then the direction written (the devices whose ROM bit differs drop out).
struct Triplet {
    bool idBit = false;
    bool complementBit = false;
    bool direction = false;
};

// What a whole search pass gave, as a DS2480B search accelerator reports it: for each ROM bit
// the direction taken (the ROM of the device still selected) and whether there was a
// discrepancy there. A bit that nobody answered reads as taken 1 with a discrepancy.
struct SearchPassResult {
    Rom rom{};
    uint64_t discrepancies = 0; // bit n: ROM bit n had a discrepancy
    ResetResult presence = ResetResult::Presence; // of the reset in front, when one was asked for
};

struct BusMasterCapabilities {
    bool touchByte = false;  // touchByte() does a whole byte at once
    bool triplet = false;    // triplet() does a search step at once
    bool searchPass = false; // searchPass() does the ROM command and all 64 steps at once
    bool block = false;      // touchBlock() does a reset and a run of bytes in one exchange
    // The line can be held at the strong pull-up (after a slot or at once); without it a
    // parasite-powered device cannot convert or copy its scratchpad.
    bool strongPullup = true;
};

class BusMaster {
public:
    virtual ~BusMaster() = default;

    // Human-readable name for messages ("sim:/home/me/bus.txt").
    virtual std::string name() const = 0;

    // Session bracket: an adapter that owns a device (a tty) has it exclusively from open() to
    // close(); it may keep the device (not exclusively) between sessions. false with error()
    // set when the adapter cannot be used.
    virtual bool open() { return true; }
    virtual void close() {}

    // Bus reset and presence detect.
    virtual ResetResult reset() = 0;

    // One time slot: writes `bit` (a 1 is a read slot) and returns the level sampled, the
    // wired-AND of the master and every device. With strongPullupAfter the line goes to the
    // strong pull-up straight after the slot (parasite-powered devices need it within 10 us).
    // nullopt with error() set when the adapter failed.
    virtual std::optional<bool> touchBit(bool bit, bool strongPullupAfter) = 0;

    // Switches the strong pull-up on or off at once. false with error() set on failure.
    virtual bool setStrongPullup(bool on) = 0;

    virtual BusMasterCapabilities capabilities() const { return {}; }

    // Fast paths, called only when capabilities() offers them. touchByte sends LSB first.
    virtual std::optional<uint8_t> touchByte(uint8_t byte, bool strongPullupAfter)
    {
        (void)byte;
        (void)strongPullupAfter;
        error_ = "byte mode not offered by this adapter";
        return std::nullopt;
    }
    virtual std::optional<Triplet> triplet(bool direction)
    {
        (void)direction;
        error_ = "search triplet not offered by this adapter";
        return std::nullopt;
    }

    // Sends the ROM command (Search ROM or Alarm Search), then runs the 64 search steps; at a
    // discrepancy on ROM bit n it takes bit n of `preferred`. With resetFirst a reset goes in
    // front in the same exchange, and its result is the pass's `presence` (the pass itself is
    // then meaningless unless that is Presence).
    virtual std::optional<SearchPassResult> searchPass(uint8_t command, const Rom& preferred,
                                                       bool resetFirst)
    {
        (void)command;
        (void)preferred;
        (void)resetFirst;
        error_ = "search pass not offered by this adapter";
        return std::nullopt;
    }

    // Each byte of `data` in turn (LSB first) is sent and replaced by the byte read back, in one
    // exchange. With resetFirst a reset goes in front, and the bytes follow whatever its result
    // (on an empty bus nobody listens); its result is returned (Presence without a reset).
    // Error with error() set when the adapter failed.
    virtual ResetResult touchBlock(std::span<uint8_t> data, bool resetFirst)
    {
        (void)data;
        (void)resetFirst;
        error_ = "block exchange not offered by this adapter";
        return ResetResult::Error;
    }

    // Capabilities: an adapter that has one returns it (usually itself), every other adapter
    // null. The simulated bus's control, for TMExtSimSet.
    virtual SimControl* simControl() { return nullptr; }

    const std::string& error() const { return error_; }
    // What the adapter had to settle for while it works (a lower serial rate than asked), for
    // the port's state; "" when nothing.
    const std::string& notice() const { return notice_; }

protected:
    void setError(std::string text) { error_ = std::move(text); }
    void setNotice(std::string text) { notice_ = std::move(text); }

private:
    std::string error_;
    std::string notice_;
};

} // namespace tmex
