#include "w1/W1KernelSide.h"

#include "core/OneWireLine.h"
#include "sim/SimAdapter.h"

#include <cerrno>
#include <cstring>

namespace tmex {

struct W1KernelSide::Master {
    explicit Master(std::shared_ptr<SimBus> b) : bus(b), adapter("w1 master", std::move(b)), line(adapter) {}
    std::shared_ptr<SimBus> bus;
    SimAdapter adapter;
    OneWireLine line;
};

void W1KernelSide::addMaster(uint32_t id, std::shared_ptr<SimBus> bus)
{
    masters_[id] = std::make_shared<Master>(std::move(bus));
}

void W1KernelSide::removeMaster(uint32_t id)
{
    masters_.erase(id);
}

SimBus* W1KernelSide::bus(uint32_t id)
{
    auto it = masters_.find(id);
    return it == masters_.end() ? nullptr : it->second->bus.get();
}

namespace {

// Every device the core's search finds, in the order it meets them.
std::vector<uint8_t> searchAll(OneWireLine& line, uint8_t romCommand)
{
    std::vector<uint8_t> ids;
    SearchState state;
    while (line.search(state, romCommand) == SearchOutcome::Found)
        ids.insert(ids.end(), state.rom.begin(), state.rom.end());
    return ids;
}

} // namespace

std::vector<w1::Packet> W1KernelSide::answer(const w1::Packet& request)
{
    std::vector<w1::Packet> out;
    auto reply = [&](const w1::Message& m, uint32_t ack) {
        w1::Packet p;
        p.index = request.index;
        p.value = request.value;
        p.seq = request.seq;
        p.ack = ack;
        p.messages.push_back(m);
        out.push_back(std::move(p));
    };
    auto refuse = [&](w1::Message m, uint8_t err) {
        m.status = err;
        m.commands.clear();
        m.data.clear();
        reply(m, request.ack);
    };

    if (request.index != w1::ConnectorW1Index || request.value != w1::ConnectorW1Value)
        return out; // not addressed to the w1 core: the connector drops it
    if (request.flags & ~w1::BundleFlag) {
        if (!request.messages.empty())
            refuse(request.messages.front(), EINVAL);
        return out;
    }
    for (const w1::Message& m : request.messages) {
        if (refuse_) {
            refuse(m, refuse_);
            continue;
        }
        if (m.type == w1::ListMasters) {
            w1::Message list;
            list.type = w1::ListMasters;
            list.hasCommands = false;
            for (const auto& [id, master] : masters_) {
                uint8_t b[4];
                std::memcpy(b, &id, 4);
                list.data.insert(list.data.end(), b, b + 4);
            }
            reply(list, request.seq + 1);
            continue;
        }
        if (m.commands.empty()) {
            refuse(m, EPROTO);
            continue;
        }
        std::shared_ptr<Master> master;
        if (m.type == w1::MasterCommand) {
            if (auto it = masters_.find(m.masterId()); it != masters_.end())
                master = it->second;
        } else if (m.type == w1::SlaveCommand) {
            Rom rom;
            std::memcpy(rom.data(), m.id.data(), 8);
            for (const auto& [id, candidate] : masters_)
                if (!master && candidate->bus->find(rom) && candidate->line.select(rom) == ResetResult::Presence)
                    master = candidate;
        } else {
            refuse(m, EPROTO);
            continue;
        }
        if (!master) {
            refuse(m, ENODEV);
            continue;
        }
        OneWireLine& line = master->line;
        for (const w1::Command& c : m.commands) {
            w1::Message data = m;
            data.status = 0;
            data.commands = {w1::Command{c.code, {}}};
            int err = 0;
            switch (c.code) {
            case w1::Touch:
            case w1::Read:
                for (uint8_t byte : c.data) {
                    auto read = line.touchByte(c.code == w1::Touch ? byte : 0xFF);
                    data.commands[0].data.push_back(read.value_or(0xFF));
                }
                reply(data, request.seq + 1);
                break;
            case w1::Write:
                line.writeBytes(c.data);
                break;
            case w1::Reset:
                // The core passes on its master's answer: 1 for nobody, sent as -1.
                err = line.reset() == ResetResult::NoPresence ? 1 : 0;
                break;
            case w1::Search:
            case w1::AlarmSearch:
            case w1::ListSlaves:
                if (m.type == w1::MasterCommand) {
                    data.commands[0].data = searchAll(line, c.code == w1::AlarmSearch ? W1_ALARM_SEARCH
                                                                                    : W1_SEARCH);
                    reply(data, request.seq + 1);
                } else {
                    err = -EINVAL;
                }
                break;
            default:
                err = -EINVAL;
                break;
            }
            w1::Message status = m;
            status.status = static_cast<uint8_t>(-err);
            status.commands = {w1::Command{c.code, {}}};
            reply(status, request.ack);
        }
    }
    return out;
}

} // namespace tmex
