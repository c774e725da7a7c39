// A conversation with the kernel side of the w1 netlink protocol: the kernel's 1-Wire core
// through a netlink connector socket, or a w1 emulator (w1-emu) on a unix datagram socket that
// takes the very same datagrams. A master command goes out as one message of all its commands
// with the answers asked bundled, and has one deadline from its start. Requests go out with a sequence number of their own; the answers
// with that number are gathered until every command has its status answer, so events the
// kernel sends in between (a slave found by its own search) are passed over.
//
// One connection is used by one thread at a time (the driver holds the port's lock).
#pragma once

#include "w1/W1Protocol.h"

#include <chrono>
#include <sys/socket.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tmex::w1 {

// What became of one command: its status (an errno, 0 for success) and, for read, touch and
// search, the data the kernel sent back.
struct CommandResult {
    uint8_t status = 0;
    std::vector<uint8_t> data;
};

// The answer to one master command message: a status for the whole message when the kernel
// refused it before running any command (ENODEV: no such master), else one result per command.
struct MasterAnswer {
    uint8_t messageStatus = 0;
    std::vector<CommandResult> results;
};

// The most devices one search answer may list: far more than a 1-Wire line carries (the kernel
// stops at its max_slave_count, 64 unless raised), and a bound on what a peer can make us keep.
constexpr size_t MaxSearchIds = 4096;

// The most data the answers to `command` may carry: the bytes a read or touch sends, the ids of
// a search, nothing for the others. More is a peer that is not the kernel.
size_t answerLimit(const Command& command);

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // socketPath empty: the kernel (netlink connector); otherwise a w1 emulator's unix socket.
    // false with error() set, saying what the user can do about it.
    bool open(const std::string& socketPath);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    std::optional<std::vector<uint32_t>> listMasters();
    std::optional<MasterAnswer> masterCommand(uint32_t masterId, const std::vector<Command>& commands,
                                              std::chrono::milliseconds timeout);

    const std::string& error() const { return error_; }

private:
    bool send(const Packet& packet);
    // The next datagram's packets, or nullopt (error set) when the deadline passes first.
    std::optional<std::vector<Packet>> receive(std::chrono::steady_clock::time_point deadline);
    bool fail(std::string text);

    int fd_ = -1;
    bool kernel_ = false;
    sockaddr_storage peerAddress_{};
    socklen_t peerLength_ = 0;
    std::string peer_; // for messages: "the kernel's 1-Wire core", "w1 emulator /tmp/w1.sock"
    uint32_t seq_ = 1;
    std::string error_;
};

// Why the kernel side cannot be used, in words a user can act on: `step` is what failed
// ("socket", "bind", "send", "status") and `err` its errno.
std::string connectorFailure(const std::string& step, int err);

// Whether the running kernel has the w1 core's connector callback (/proc/net/connector lists
// it as "w1 3:1"); nullopt when the file cannot be read (no connector at all).
std::optional<bool> kernelHasW1Connector();

} // namespace tmex::w1
