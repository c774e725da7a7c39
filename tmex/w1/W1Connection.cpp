#include "w1/W1Connection.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tmex::w1 {

namespace {

constexpr std::chrono::milliseconds ListTimeout{2000};

} // namespace

size_t answerLimit(const Command& command)
{
    switch (command.code) {
    case Read:
    case Touch:
        return command.data.size();
    case Search:
    case AlarmSearch:
        return MaxSearchIds * 8;
    default:
        return 0;
    }
}

namespace {

} // namespace

std::string connectorFailure(const std::string& step, int err)
{
    std::string why = std::strerror(err);
    if (err == EPERM || err == EACCES)
        return "the kernel refuses its 1-Wire netlink connector to this user (" + why
               + "): run as root, or give the program CAP_NET_ADMIN";
    if (step == "socket" && (err == EPROTONOSUPPORT || err == EAFNOSUPPORT || err == EINVAL))
        return "the kernel has no netlink connector (" + why + "): it needs CONFIG_CONNECTOR and "
               "CONFIG_W1_CON, and the 1-Wire core loaded (modprobe wire)";
    if (err == ENODEV)
        return "the bus master is gone (" + why + ")";
    return step + ": " + why;
}

std::optional<bool> kernelHasW1Connector()
{
    std::ifstream in("/proc/net/connector");
    if (!in)
        return std::nullopt;
    std::string name, id;
    std::getline(in, name); // the heading
    while (in >> name >> id)
        if (id == std::to_string(ConnectorW1Index) + ":" + std::to_string(ConnectorW1Value))
            return true;
    return false;
}

Connection::~Connection()
{
    close();
}

bool Connection::fail(std::string text)
{
    error_ = std::move(text);
    return false;
}

bool Connection::open(const std::string& socketPath)
{
    close();
    kernel_ = socketPath.empty();
    // A datagram socket either way, bound to an address of its own for the answers: the kernel
    // picks a netlink port id (nl_pid 0), the emulator's side an abstract unix name (autobind).
    // Only the peer's address differs, so the emulator sees what the kernel sees.
    peerAddress_ = {};
    int family = kernel_ ? AF_NETLINK : AF_UNIX;
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, kernel_ ? NetlinkConnector : 0);
    if (fd_ < 0)
        return fail(kernel_ ? connectorFailure("socket", errno) : "socket: " + std::string(std::strerror(errno)));
    sockaddr_storage local{};
    socklen_t localLength = sizeof(sa_family_t);
    if (kernel_) {
        peer_ = "the kernel's 1-Wire core";
        auto* nl = reinterpret_cast<sockaddr_nl*>(&local);
        nl->nl_family = AF_NETLINK;
        localLength = sizeof(sockaddr_nl);
        auto* kernel = reinterpret_cast<sockaddr_nl*>(&peerAddress_);
        kernel->nl_family = AF_NETLINK; // nl_pid 0: the kernel
        peerLength_ = sizeof(sockaddr_nl);
    } else {
        peer_ = "the w1 emulator on " + socketPath;
        local.ss_family = AF_UNIX;
        auto* remote = reinterpret_cast<sockaddr_un*>(&peerAddress_);
        remote->sun_family = AF_UNIX;
        if (socketPath.size() >= sizeof remote->sun_path) {
            close();
            return fail("socket path too long: " + socketPath);
        }
        std::memcpy(remote->sun_path, socketPath.c_str(), socketPath.size() + 1);
        peerLength_ = sizeof(sockaddr_un);
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
        int err = errno;
        close();
        return fail(kernel_ ? connectorFailure("bind", err) : "bind: " + std::string(std::strerror(err)));
    }
    // The connector answers a callback it does not have with silence; say so at once.
    if (kernel_ && kernelHasW1Connector() == false) {
        close();
        return fail("the kernel's 1-Wire core is not loaded (no w1 in /proc/net/connector): "
                    "modprobe wire, and the driver of the bus master (w1-gpio, ds2490, ds2482)");
    }
    return true;
}

void Connection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool Connection::send(const Packet& packet)
{
    std::vector<uint8_t> datagram = encode(packet);
    ssize_t n = ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&peerAddress_), peerLength_);
    if (n != static_cast<ssize_t>(datagram.size())) {
        int err = n < 0 ? errno : EIO;
        if (!kernel_ && (err == ENOENT || err == ECONNREFUSED))
            return fail("cannot reach " + peer_ + ": " + std::strerror(err) + " (is w1-emu running?)");
        return fail(connectorFailure("send", err));
    }
    return true;
}

std::optional<std::vector<Packet>> Connection::receive(std::chrono::steady_clock::time_point deadline)
{
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        // The deadline holds whatever arrives: a peer that keeps sending never extends it.
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            fail("no answer from " + peer_ + " in time");
            return std::nullopt;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            fail(connectorFailure("poll", errno));
            return std::nullopt;
        }
        if (ready == 0)
            continue; // the check above says it is over
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(!kernel_ && errno == ECONNREFUSED ? peer_ + " has gone" : connectorFailure("receive", errno));
            return std::nullopt;
        }
        std::string why;
        auto packets = decode(std::span(buffer.data(), static_cast<size_t>(n)), why);
        if (!packets) {
            fail("a malformed answer from " + peer_ + ": " + why);
            return std::nullopt;
        }
        return packets;
    }
}

std::optional<std::vector<uint32_t>> Connection::listMasters()
{
    if (fd_ < 0) {
        fail("not connected");
        return std::nullopt;
    }
    Packet request;
    request.seq = seq_++;
    request.messages.push_back(listMastersRequest());
    if (!send(request))
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + ListTimeout;
    for (;;) {
        auto packets = receive(deadline);
        if (!packets)
            return std::nullopt;
        for (const Packet& packet : *packets) {
            if (packet.seq != request.seq)
                continue;
            for (const Message& m : packet.messages) {
                if (m.type != ListMasters)
                    continue;
                if (m.status != 0) {
                    fail(connectorFailure("status", m.status));
                    return std::nullopt;
                }
                return m.masterIds();
            }
        }
    }
}

std::optional<MasterAnswer> Connection::masterCommand(uint32_t masterId,
                                                      const std::vector<Command>& commands,
                                                      std::chrono::milliseconds timeout)
{
    if (fd_ < 0) {
        fail("not connected");
        return std::nullopt;
    }
    // All the commands in one message, their answers bundled: one datagram out, one back.
    Packet request;
    request.seq = seq_++;
    request.ack = 0;
    request.flags = BundleFlag;
    request.messages.push_back(w1::masterCommand(masterId, commands));
    if (!send(request))
        return std::nullopt;

    // Per command: its data answers (ack = seq + 1), then its status answer (ack as sent).
    MasterAnswer answer;
    answer.results.resize(commands.size());
    size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (done < commands.size()) {
        auto packets = receive(deadline);
        if (!packets)
            return std::nullopt;
        for (const Packet& packet : *packets) {
            if (packet.seq != request.seq)
                continue;
            for (const Message& m : packet.messages) {
                if (m.type != MasterCommand || m.masterId() != masterId)
                    continue;
                if (m.commands.empty()) {
                    // Refused as a whole: no such master, or a malformed message.
                    answer.messageStatus = m.status ? m.status : EPROTO;
                    return answer;
                }
                for (const Command& c : m.commands) {
                    if (done >= commands.size() || c.code != commands[done].code) {
                        fail("an answer from " + peer_ + " to a command not sent (code "
                             + std::to_string(c.code) + ")");
                        return std::nullopt;
                    }
                    if (packet.ack == request.seq + 1) {
                        auto& data = answer.results[done].data;
                        if (data.size() + c.data.size() > answerLimit(commands[done])) {
                            fail("more data from " + peer_ + " than command " + std::to_string(c.code)
                                 + " asked for (" + std::to_string(answerLimit(commands[done])) + " bytes)");
                            return std::nullopt;
                        }
                        data.insert(data.end(), c.data.begin(), c.data.end());
                    } else {
                        answer.results[done].status = m.status;
                        ++done;
                    }
                }
            }
        }
    }
    return answer;
}

} // namespace tmex::w1
