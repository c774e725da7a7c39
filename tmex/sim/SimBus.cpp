#include "sim/SimBus.h"

#include "sim/SimValues.h"

#include "OneWireCommands.h"

#include <algorithm>

namespace tmex {

namespace {

// Where a pass of the fault "broken-search" breaks off: half-way through the serial number.
constexpr int BrokenSearchBit = 32;

// The ROM's bits in the order the bus sends them, bit 0 the most significant: devices that
// agree on their first k bits sort next to each other.
uint64_t busOrderKey(const Rom& rom)
{
    uint64_t key = 0;
    for (int n = 0; n < 64; ++n)
        key = key << 1 | static_cast<uint64_t>(romBit(rom, n));
    return key;
}

} // namespace

// The devices keep a plain pointer back to this bus, so the bus must stay at its address while
// they live.
SimBus::SimBus(std::vector<std::unique_ptr<SimDevice>> devices, bool shorted,
               std::shared_ptr<const SimClock> clock)
    : devices_(std::move(devices)), shorted_(shorted), clock_(std::move(clock))
{
    for (auto& device : devices_)
        device->bus_ = this;
    presenceChanged();
}

// Rebuilds what depends on which devices are present, so it has to run after each change of
// presence. The lists hold plain pointers; `devices_` keeps the ownership.
void SimBus::presenceChanged()
{
    present_.clear();
    // Read ROM makes all devices send at once, so the master sees the AND of their ROMs. Bytes
    // 0x28 and 0x22 read as 0x20; a lone device reads as itself, and an empty bus as all ones.
    readRom_.fill(0xFF);
    for (auto& device : devices_) {
        if (!device->present())
            continue;
        present_.push_back(device.get());
        for (std::size_t i = 0; i < readRom_.size(); ++i)
            readRom_[i] &= device->rom()[i];
    }
    // The bit searches below rely on this order: within a range that agrees on the earlier bits,
    // the zeros stand before the ones.
    std::stable_sort(present_.begin(), present_.end(), [](SimDevice* a, SimDevice* b) {
        return busOrderKey(a->rom()) < busOrderKey(b->rom());
    });
    // A device taken off the bus drops out of whatever it took part in.
    std::erase_if(selected_, [](SimDevice* device) { return !device->present(); });
    // These phases are partway through a ROM or a range that was just rebuilt, so they are given
    // up until the next reset. A command byte still being gathered may go on, since it has no
    // range yet.
    if (phase_ == Phase::MatchRom || phase_ == Phase::SearchRom || phase_ == Phase::ReadRom)
        phase_ = Phase::Idle;
}

// A device can be both busy and selected; `watched_` marks those in `busy_`, so the second loop
// skips them and each gets the event once.
void SimBus::notify(BusEvent event, SimTime now)
{
    for (SimDevice* device : busy_)
        device->event(event, now);
    for (SimDevice* device : selected_)
        if (!device->watched_)
            device->event(event, now);
    std::erase_if(busy_, [](SimDevice* device) {
        if (device->busy())
            return false;
        device->watched_ = false;
        return true;
    });
}

ResetResult SimBus::reset()
{
    if (strongPullup_)
        setStrongPullup(false);
    // Sent before the selection is cleared, so that the devices selected until now see the reset.
    notify(BusEvent::Reset, clock_->now());
    selected_.clear();
    phase_ = present_.empty() ? Phase::Idle : Phase::RomCommand;
    bit_ = 0;
    command_ = 0;
    // A short hides any presence. The phase may still be RomCommand, but every slot then reads 0,
    // so the command byte becomes 0x00 and the bus goes idle.
    if (shorted_)
        return ResetResult::Short;
    return present_.empty() ? ResetResult::NoPresence : ResetResult::Presence;
}

bool SimBus::anyWithBit(bool bit) const
{
    // Within the range every device agrees on the bits before bit_, so those with a 0 there
    // come first.
    const auto& index = *taking_;
    auto begin = index.begin() + static_cast<std::ptrdiff_t>(first_);
    auto end = index.begin() + static_cast<std::ptrdiff_t>(last_);
    auto ones = std::partition_point(begin, end, [&](SimDevice* d) { return !romBit(d->rom(), bit_); });
    // With the bits 0, 0, 1 in the range, `ones` points at the third device and both questions are
    // answered yes. An empty range answers no to both.
    return bit ? ones != end : ones != begin;
}

// Has to run before `bit_` moves on. For the range 2 to 6 (end excluded) with bits 0, 0, 0, 1 the
// split is 5: a 1 leaves 5 to 6, a 0 leaves 2 to 5. The range becomes empty when no device has the
// bit, which the caller checks.
void SimBus::narrow(bool bit)
{
    const auto& index = *taking_;
    auto begin = index.begin() + static_cast<std::ptrdiff_t>(first_);
    auto end = index.begin() + static_cast<std::ptrdiff_t>(last_);
    auto ones = std::partition_point(begin, end, [&](SimDevice* d) { return !romBit(d->rom(), bit_); });
    std::size_t split = static_cast<std::size_t>(ones - index.begin());
    if (bit)
        first_ = split;
    else
        last_ = split;
}

// Appends without looking for duplicates. That works because a selection is made at most once per
// reset, and reset() empties the list.
void SimBus::select(std::span<SimDevice* const> devices)
{
    phase_ = Phase::Function;
    for (SimDevice* device : devices) {
        selected_.push_back(device);
        device->select();
    }
}

void SimBus::romCommand(uint8_t command)
{
    breakAtBit_ = -1;
    if ((command == W1_SEARCH || command == W1_ALARM_SEARCH) && brokenSearchIn_ > 0 && --brokenSearchIn_ == 0)
        breakAtBit_ = BrokenSearchBit;
    bit_ = 0;
    searchStep_ = 0;
    taking_ = &present_;
    first_ = 0;
    last_ = present_.size();
    switch (command) {
    case W1_READ_ROM:
        phase_ = Phase::ReadRom;
        return;
    case W1_MATCH_ROM:
        phase_ = Phase::MatchRom;
        return;
    case W1_SKIP_ROM:
        select(present_);
        return;
    case W1_SEARCH:
        phase_ = Phase::SearchRom;
        return;
    case W1_ALARM_SEARCH:
        alarmed_.clear();
        for (SimDevice* device : present_)
            if (device->alarmFlag())
                alarmed_.push_back(device);
        taking_ = &alarmed_;
        last_ = alarmed_.size();
        phase_ = alarmed_.empty() ? Phase::Idle : Phase::SearchRom;
        return;
    default:
        phase_ = Phase::Idle;
        return;
    }
}

bool SimBus::slot(bool bit)
{
    if (strongPullup_)
        setStrongPullup(false);
    SimTime now = clock_->now();
    notify(BusEvent::Slot, now);

    // What the devices leave on the line: the wired-AND with the master's bit.
    bool level = bit && !shorted_;
    switch (phase_) {
    case Phase::ReadRom:
        level = level && romBit(readRom_, bit_);
        break;
    case Phase::SearchRom:
        if (searchStep_ == 0)
            level = level && !anyWithBit(false); // the id bit
        else if (searchStep_ == 1)
            level = level && !anyWithBit(true); // its complement
        break;
    case Phase::Function:
        for (SimDevice* device : selected_) {
            bool released = device->drive(); // every selected device sees the slot
            level = level && released;
        }
        break;
    case Phase::Idle:
    case Phase::RomCommand:
    case Phase::MatchRom:
        break;
    }

    // What they take from it.
    switch (phase_) {
    case Phase::Idle:
        break;
    case Phase::RomCommand:
        command_ |= static_cast<uint8_t>(static_cast<uint8_t>(level) << bit_);
        if (++bit_ == 8)
            romCommand(command_);
        break;
    case Phase::MatchRom:
        narrow(level); // the others wait for the next reset
        if (first_ == last_)
            phase_ = Phase::Idle;
        else if (++bit_ == 64)
            select(std::span(*taking_).subspan(first_, last_ - first_));
        break;
    case Phase::ReadRom:
        if (++bit_ == 64)
            select(present_);
        break;
    case Phase::SearchRom:
        if (searchStep_ < 2) {
            ++searchStep_;
            break;
        }
        searchStep_ = 0;
        narrow(level); // the devices whose bit differs went down the other branch
        if (first_ == last_)
            phase_ = Phase::Idle;
        else if (++bit_ == breakAtBit_)
            phase_ = Phase::Idle; // broken off: nobody answers the rest of the pass
        else if (bit_ == 64)
            select(std::span(*taking_).subspan(first_, last_ - first_));
        break;
    case Phase::Function:
        for (SimDevice* device : selected_)
            device->sample(level, now);
        // A device that started a conversion sees every event from now on, selected or not.
        for (SimDevice* device : selected_)
            if (device->busy() && !device->watched_) {
                device->watched_ = true;
                busy_.push_back(device);
            }
        break;
    }
    return level;
}

// Sends the event even when the state does not change; reset() and slot() check the flag first to
// avoid a needless one.
void SimBus::setStrongPullup(bool on)
{
    strongPullup_ = on;
    notify(on ? BusEvent::StrongPullupOn : BusEvent::StrongPullupOff, clock_->now());
}

// Looks through all devices, not just the present ones, so the properties of a device that is off
// the bus can still be set.
SimDevice* SimBus::find(const Rom& rom) const
{
    for (auto& device : devices_)
        if (device->rom() == rom)
            return device.get();
    return nullptr;
}

std::string SimBus::setBusProperty(std::string_view key, std::string_view value)
{
    if (key == "short") {
        auto shorted = parseYesNo(value);
        if (!shorted)
            return badValue(key, value, "yes or no");
        shorted_ = *shorted;
        return {};
    }
    if (key == "broken-search") {
        auto pass = parseInteger(value);
        if (!pass || *pass < 0 || *pass > 1000000)
            return badValue(key, value, "a search pass from 1 to 1000000, or 0 for none");
        brokenSearchIn_ = *pass;
        return {};
    }
    return "unknown bus property '" + std::string(key) + "'";
}

std::string SimBus::set(std::string_view target, std::string_view key, std::string_view value)
{
    if (target.empty() || target == "bus")
        return setBusProperty(key, value);
    auto rom = parseRomText(target);
    if (!rom)
        return "bad ROM '" + std::string(target)
               + "' (16 hex digits of a ROM id, or family and serial as in the bus description)";
    // A ROM id text carries the CRC; family and serial get theirs computed, so they match too.
    SimDevice* device = find(*rom);
    if (!device)
        return "no device " + romIdText(*rom) + " on this bus";
    return device->set(key, value);
}

} // namespace tmex
