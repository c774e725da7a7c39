#include "w1/W1Emulator.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tmex {

std::unique_ptr<W1Emulator> W1Emulator::start(std::shared_ptr<SimBus> bus, const std::string& socketPath,
                                              std::string& error)
{
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof local.sun_path) {
        error = "bad socket path '" + socketPath + "'";
        return nullptr;
    }
    std::memcpy(local.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    ::unlink(socketPath.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error = socketPath + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<W1Emulator> emulator(new W1Emulator(fd, socketPath, wake[0], wake[1]));
    emulator->kernel_.addMaster(1, std::move(bus));
    emulator->thread_ = std::thread([e = emulator.get()] { e->run(); });
    return emulator;
}

W1Emulator::W1Emulator(int listener, std::string socketPath, int wakeRead, int wakeWrite)
    : listener_(listener), socketPath_(std::move(socketPath)), wakeRead_(wakeRead), wakeWrite_(wakeWrite)
{
}

W1Emulator::~W1Emulator()
{
    stop_ = true;
    if (wakeWrite_ >= 0) {
        char b = 0;
        (void)!::write(wakeWrite_, &b, 1);
    }
    if (thread_.joinable())
        thread_.join();
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    ::unlink(socketPath_.c_str());
}

void W1Emulator::run()
{
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (!(fds[1].revents & POLLIN))
            continue;
        // Each client is the address it sends from, as a netlink port id is to the kernel.
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(listener_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
        if (n <= 0)
            continue;
        ++datagramsIn_;
        std::string ignored;
        auto requests = w1::decode(std::span(buffer.data(), static_cast<size_t>(n)), ignored);
        if (!requests)
            continue; // the connector drops what it cannot read
        for (const w1::Packet& request : *requests) {
            std::vector<w1::Packet> answers;
            {
                std::lock_guard lock(mutex_);
                answers = kernel_.answer(request);
            }
            for (const std::vector<uint8_t>& datagram : w1::encodeAnswers(answers, request.flags & w1::BundleFlag)) {
                ++datagramsOut_;
                (void)!::sendto(listener_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        }
    }
}

} // namespace tmex
