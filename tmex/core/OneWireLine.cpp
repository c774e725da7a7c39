#include "core/OneWireLine.h"

#include "core/Crc.h"

#include <algorithm>
#include <array>

namespace tmex {

namespace {

// A discrepancy flag means both read slots gave 0, except where nobody answered: the
// accelerator then writes 1 and flags every bit from there on. A pass that is all "1 with a
// discrepancy" had nobody taking part (an alarm search with no alarm); one that ends on such a
// bit 63 lost its devices on the way (a real discrepancy cannot sit in the CRC's top bit,
// since two ROMs that agree up to there have the same CRC).
std::array<Triplet, 64> passTriplets(const SearchPassResult& result)
{
    std::array<Triplet, 64> triplets{};
    bool nobody = result.discrepancies == ~uint64_t(0);
    for (int n = 0; n < 64; ++n) {
        bool direction = romBit(result.rom, n);
        nobody = nobody && direction;
        if ((result.discrepancies >> n) & 1)
            triplets[n] = Triplet{false, false, direction};
        else
            triplets[n] = Triplet{direction, !direction, direction};
    }
    if (nobody)
        triplets[0] = Triplet{true, true, true};
    else if ((result.discrepancies >> 63) & 1 && romBit(result.rom, 63))
        triplets[63] = Triplet{true, true, true};
    return triplets;
}

} // namespace

void OneWireLine::adapterFailed()
{
    error_ = master_.name() + ": " + master_.error();
    failure_ = LineFailure::Adapter;
}

// Time slots need the line released: a strong pull-up still on ends first.
bool OneWireLine::endStrongPullup()
{
    if (level_ != LineLevel::StrongPullup)
        return true;
    level_ = LineLevel::Normal;
    if (!master_.setStrongPullup(false)) {
        adapterFailed();
        return false;
    }
    return true;
}

ResetResult OneWireLine::reset()
{
    armed_.reset();
    if (!endStrongPullup())
        return ResetResult::Error;
    ResetResult result = master_.reset();
    if (result == ResetResult::Error)
        adapterFailed();
    else if (result == ResetResult::Short) {
        error_ = master_.name() + ": 1-Wire bus shorted";
        failure_ = LineFailure::Short;
    }
    return result;
}

std::optional<bool> OneWireLine::slot(bool bit, bool strongPullupAfter)
{
    auto result = master_.touchBit(bit, strongPullupAfter);
    if (!result)
        adapterFailed();
    return result;
}

std::optional<bool> OneWireLine::touchBit(bool bit)
{
    if (!endStrongPullup())
        return std::nullopt;
    bool pullupAfter = armed_ == Prime::AfterBit;
    if (pullupAfter)
        armed_.reset();
    auto result = slot(bit, pullupAfter);
    if (result && pullupAfter)
        level_ = LineLevel::StrongPullup;
    return result;
}

std::optional<uint8_t> OneWireLine::touchByte(uint8_t byte)
{
    if (!endStrongPullup())
        return std::nullopt;
    bool pullupAfter = armed_ == Prime::AfterByte;
    if (pullupAfter)
        armed_.reset();

    std::optional<uint8_t> result;
    if (master_.capabilities().touchByte) {
        result = master_.touchByte(byte, pullupAfter);
        if (!result)
            adapterFailed();
    } else {
        // Eight slots LSB first; a written 1 is a read slot, so the byte read comes back in
        // the same pass. The pull-up follows the last slot only.
        uint8_t read = 0;
        for (int i = 0; i < 8; ++i) {
            auto bit = slot((byte >> i) & 1, pullupAfter && i == 7);
            if (!bit)
                return std::nullopt;
            read |= static_cast<uint8_t>(*bit) << i;
        }
        result = read;
    }
    if (result && pullupAfter)
        level_ = LineLevel::StrongPullup;
    return result;
}

bool OneWireLine::writeBytes(std::span<const uint8_t> bytes)
{
    for (uint8_t byte : bytes)
        if (!touchByte(byte))
            return false;
    return true;
}

std::optional<Triplet> OneWireLine::triplet(bool direction)
{
    if (!endStrongPullup())
        return std::nullopt;
    if (master_.capabilities().triplet) {
        auto result = master_.triplet(direction);
        if (!result)
            adapterFailed();
        return result;
    }
    // Read the id bit and its complement; where they differ only one branch exists and it is
    // taken whatever the caller asked. Both 1: no device is left, nothing is written.
    Triplet t;
    auto id = slot(true, false);
    if (!id)
        return std::nullopt;
    auto complement = slot(true, false);
    if (!complement)
        return std::nullopt;
    t.idBit = *id;
    t.complementBit = *complement;
    if (t.idBit && t.complementBit) {
        t.direction = true;
        return t;
    }
    t.direction = t.idBit != t.complementBit ? t.idBit : direction;
    if (!slot(t.direction, false))
        return std::nullopt;
    return t;
}

ResetResult OneWireLine::block(std::span<uint8_t> data, bool resetFirst)
{
    if (resetFirst)
        armed_.reset();
    if (!endStrongPullup())
        return ResetResult::Error;
    // The last byte carries an armed pull-up on its own: the adapter starts it after that byte.
    std::span<uint8_t> run = data;
    bool pullupAfterLast = armed_ == Prime::AfterByte && !data.empty();
    if (pullupAfterLast)
        run = data.first(data.size() - 1);

    ResetResult presence = ResetResult::Presence;
    if (master_.capabilities().block && (resetFirst || !run.empty())) {
        presence = master_.touchBlock(run, resetFirst);
        if (presence == ResetResult::Error) {
            adapterFailed();
            return presence;
        }
        if (presence == ResetResult::Short) {
            error_ = master_.name() + ": 1-Wire bus shorted";
            failure_ = LineFailure::Short;
            return presence;
        }
    } else {
        if (resetFirst) {
            presence = reset();
            if (presence == ResetResult::Error || presence == ResetResult::Short)
                return presence;
        }
        for (uint8_t& byte : run) {
            auto read = touchByte(byte);
            if (!read)
                return ResetResult::Error;
            byte = *read;
        }
    }
    if (pullupAfterLast) {
        auto read = touchByte(data.back());
        if (!read)
            return ResetResult::Error;
        data.back() = *read;
    }
    return presence;
}

ResetResult OneWireLine::select(const Rom& rom)
{
    std::array<uint8_t, 9> bytes{};
    bytes[0] = W1_MATCH_ROM;
    std::copy(rom.begin(), rom.end(), bytes.begin() + 1);
    ResetResult presence = block(bytes, true);
    return presence;
}

bool OneWireLine::setLevel(LineLevel level, Prime prime)
{
    if (level == LineLevel::Normal) {
        armed_.reset();
        return endStrongPullup();
    }
    if (!master_.capabilities().strongPullup) {
        error_ = master_.name() + " offers no strong pull-up: parasite-powered devices need "
                                  "external power on this adapter";
        failure_ = LineFailure::NotSupported;
        return false;
    }
    if (prime != Prime::Now) {
        armed_ = prime;
        return true;
    }
    armed_.reset();
    if (level_ == LineLevel::StrongPullup)
        return true;
    if (!master_.setStrongPullup(true)) {
        adapterFailed();
        return false;
    }
    level_ = LineLevel::StrongPullup;
    return true;
}

SearchOutcome OneWireLine::search(SearchState& state, uint8_t command)
{
    auto clear = [&state] {
        state.lastDiscrepancy = 0;
        state.lastFamilyDiscrepancy = 0;
        state.lastDeviceFlag = 0;
        state.hasCurrent = 0;
    };

    if (state.lastDeviceFlag) {
        // The previous pass found the last device; the next one starts over.
        clear();
        return SearchOutcome::NoMore;
    }

    // An adapter that runs the whole pass at once takes the reset into the same exchange.
    bool wholePass = master_.capabilities().searchPass;
    auto afterReset = [&](ResetResult presence) -> std::optional<SearchOutcome> {
        switch (presence) {
        case ResetResult::Presence:
            return std::nullopt;
        case ResetResult::NoPresence:
            clear();
            return SearchOutcome::NoMore;
        case ResetResult::Short:
        case ResetResult::Error:
            break;
        }
        clear();
        return SearchOutcome::Error;
    };
    if (!wholePass) {
        if (auto outcome = afterReset(reset()))
            return *outcome;
    }
    // At a discrepancy: below the last one follow the previous ROM, at it take the 1 branch
    // this time, above it the 0 branch first.
    auto preferredAt = [&state](int bitNumber) {
        return bitNumber < state.lastDiscrepancy ? romBit(state.rom, bitNumber - 1)
                                                 : bitNumber == state.lastDiscrepancy;
    };

    // An adapter that runs the whole pass at once reports directions and discrepancy flags;
    // they are turned into the triplets the walk below reads.
    std::optional<std::array<Triplet, 64>> pass;
    if (wholePass) {
        Rom preferred{};
        for (int bitNumber = 1; bitNumber <= 64; ++bitNumber)
            if (preferredAt(bitNumber))
                preferred[(bitNumber - 1) / 8] |= static_cast<uint8_t>(1u << ((bitNumber - 1) % 8));
        armed_.reset();
        if (!endStrongPullup()) {
            clear();
            return SearchOutcome::Error;
        }
        auto result = master_.searchPass(command, preferred, true);
        if (!result) {
            adapterFailed();
            clear();
            return SearchOutcome::Error;
        }
        if (result->presence == ResetResult::Short) {
            error_ = master_.name() + ": 1-Wire bus shorted";
            failure_ = LineFailure::Short;
        }
        if (auto outcome = afterReset(result->presence))
            return *outcome;
        pass = passTriplets(*result);
    } else if (!touchByte(command)) {
        clear();
        return SearchOutcome::Error;
    }

    Rom rom = state.rom;
    int lastZero = 0;
    uint8_t lastFamilyDiscrepancy = state.lastFamilyDiscrepancy;
    for (int bitNumber = 1; bitNumber <= 64; ++bitNumber) {
        int n = bitNumber - 1;
        uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
        auto t = pass ? std::optional<Triplet>((*pass)[n]) : triplet(preferredAt(bitNumber));
        if (!t) {
            clear();
            return SearchOutcome::Error;
        }
        if (t->idBit && t->complementBit) {
            clear();
            if (bitNumber == 1)
                return SearchOutcome::NoMore; // presence, but nobody takes part (alarm search)
            error_ = master_.name() + ": search failed: the devices stopped answering at ROM bit "
                     + std::to_string(n);
            failure_ = LineFailure::Protocol;
            return SearchOutcome::Error;
        }
        if (!t->idBit && !t->complementBit && !t->direction) {
            lastZero = bitNumber;
            if (lastZero < 9)
                lastFamilyDiscrepancy = static_cast<uint8_t>(lastZero);
        }
        if (t->direction)
            rom[n / 8] |= mask;
        else
            rom[n / 8] &= static_cast<uint8_t>(~mask);
    }

    if (crc8(rom) != 0 || rom[0] == 0) {
        clear();
        error_ = master_.name() + ": search found a ROM with a bad CRC (" + romIdText(rom) + ")";
        failure_ = LineFailure::Protocol;
        return SearchOutcome::Error;
    }
    state.rom = rom;
    state.lastDiscrepancy = static_cast<uint8_t>(lastZero);
    state.lastFamilyDiscrepancy = lastFamilyDiscrepancy;
    state.lastDeviceFlag = lastZero == 0;
    state.hasCurrent = 1;
    return SearchOutcome::Found;
}

} // namespace tmex
