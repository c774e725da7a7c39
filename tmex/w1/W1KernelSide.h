// The kernel side of the w1 netlink protocol over simulated buses, as Documentation/w1/
// w1-netlink.rst describes the 1-Wire core's answers, each its own packet (the emulator puts
// them in datagrams, bundled when the request asks for it):
// - ListMasters: one answer listing the master ids;
// - a master command message: for each command in turn its data answer (read, touch: the bytes
//   read; search: the ids found; ack = seq + 1), then its status answer (the errno, ack as
//   sent, command length 0); reset's status is what the master's reset gave (0 presence,
//   -1 nobody);
// - a slave command message: reset and Match ROM of that id first, then as above;
// - no such master (or slave): one answer for the message, status ENODEV, no command;
//   an empty message EPROTO; unknown connector flags EINVAL.
//
// Not thread-safe; W1Emulator serialises.
#pragma once

#include "w1/W1Protocol.h"

#include <cstdint>
#include <map>
#include <memory>

namespace tmex {

class SimBus;

class W1KernelSide {
public:
    void addMaster(uint32_t id, std::shared_ptr<SimBus> bus);
    void removeMaster(uint32_t id);
    // Every request answered with this errno instead (0: serve), as a kernel that refuses
    // the connector to an unprivileged user.
    void refuseWith(uint8_t err) { refuse_ = err; }

    std::vector<w1::Packet> answer(const w1::Packet& request);

    SimBus* bus(uint32_t id);

private:
    struct Master;
    std::map<uint32_t, std::shared_ptr<Master>> masters_;
    uint8_t refuse_ = 0;
};

} // namespace tmex
