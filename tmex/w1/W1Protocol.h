// The messages of the Linux kernel's 1-Wire netlink protocol (Documentation/w1/w1-netlink.rst),
// written out from the kernel's documentation: a netlink header, then one or more connector
// messages (struct cn_msg, addressed to CN_W1_IDX.CN_W1_VAL), each carrying w1 messages
// (struct w1_netlink_msg) with their commands (struct w1_netlink_cmd) and data. All fields are
// in host byte order, as the kernel keeps them.
//
// Pure encoding and decoding: the adapter, the emulator and the tests share it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tmex::w1 {

// include/uapi/linux/connector.h
constexpr uint32_t ConnectorW1Index = 3;
constexpr uint32_t ConnectorW1Value = 1;
constexpr int NetlinkConnector = 11; // NETLINK_CONNECTOR
constexpr uint16_t NetlinkDone = 3;  // NLMSG_DONE, the type every connector message travels as

// struct w1_netlink_msg.type
enum MessageType : uint8_t {
    SlaveAdd = 0,
    SlaveRemove = 1,
    MasterAdd = 2,
    MasterRemove = 3,
    MasterCommand = 4,
    SlaveCommand = 5,
    ListMasters = 6,
};

// struct w1_netlink_cmd.cmd
enum CommandCode : uint8_t {
    Read = 0,
    Write = 1,
    Search = 2,
    AlarmSearch = 3,
    Touch = 4,
    Reset = 5,
    SlaveAddCommand = 6,
    SlaveRemoveCommand = 7,
    ListSlaves = 8,
};

constexpr uint16_t BundleFlag = 1; // W1_CN_BUNDLE: the only flag the kernel knows

// The sizes on the wire: nlmsghdr 16, cn_msg 20, w1_netlink_msg 12, w1_netlink_cmd 4.
constexpr size_t NetlinkHeaderSize = 16;
constexpr size_t ConnectorHeaderSize = 20;
constexpr size_t MessageHeaderSize = 12;
constexpr size_t CommandHeaderSize = 4;

struct Command {
    uint8_t code = 0;
    std::vector<uint8_t> data;
    bool operator==(const Command&) const = default;
};

struct Message {
    uint8_t type = 0;
    uint8_t status = 0;               // errno of the kernel's answer, 0 for success
    std::array<uint8_t, 8> id{};      // a slave's ROM, or the master's id in the first 4 bytes
    std::vector<Command> commands;    // master and slave commands
    std::vector<uint8_t> data;        // other messages: the raw data (the ids of ListMasters)
    bool hasCommands = true;          // false: `data` is sent instead of `commands`

    uint32_t masterId() const;
    void setMasterId(uint32_t id);
    std::vector<uint32_t> masterIds() const; // of a ListMasters answer
    bool operator==(const Message&) const = default;
};

// One cn_msg.
struct Packet {
    uint32_t index = ConnectorW1Index;
    uint32_t value = ConnectorW1Value;
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint16_t flags = 0;
    std::vector<Message> messages;
    bool operator==(const Packet&) const = default;
};

// A master command message and a ListMasters request.
Message masterCommand(uint32_t masterId, std::vector<Command> commands);
Message listMastersRequest();

// One datagram: a netlink header (sender port `portId`) and the packet.
std::vector<uint8_t> encode(const Packet& packet, uint32_t portId = 0);
// One datagram of several packets back to back under one netlink header, as the kernel sends
// the answers to a request that asked for bundling (BundleFlag).
std::vector<uint8_t> encode(std::span<const Packet> packets, uint32_t portId = 0);

// The most the kernel's connector puts in one message (CONNECTOR_MAX_MSG_SIZE): a bundle of
// answers that would be longer goes out in several datagrams.
constexpr size_t MaxBundleSize = 16384;

// The datagrams that carry the answers to one request: one each, or with `bundle` back to back
// in as few datagrams as MaxBundleSize allows.
std::vector<std::vector<uint8_t>> encodeAnswers(std::span<const Packet> answers, bool bundle);

// Every packet of a datagram (several when the kernel bundles), or nullopt with `error` set
// when the lengths do not add up.
std::optional<std::vector<Packet>> decode(std::span<const uint8_t> datagram, std::string& error);

// "w1_bus_master3" <-> 3, the names sysfs gives the kernel's masters.
std::string masterName(uint32_t id);
std::optional<uint32_t> parseMasterName(std::string_view name);

} // namespace tmex::w1
