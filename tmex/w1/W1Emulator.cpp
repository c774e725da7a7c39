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
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    ::unlink(socketPath.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 8) != 0) {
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
    std::vector<int> clients;
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
        std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN)
            if (int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0)
                clients.push_back(c);
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            int c = fds[i].fd;
            ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                ::close(c);
                std::erase(clients, c);
                continue;
            }
            std::string ignored;
            auto requests = w1::decode(std::span(buffer.data(), static_cast<size_t>(n)), ignored);
            if (!requests)
                continue; // the connector drops what it cannot read
            std::vector<w1::Packet> answers;
            {
                std::lock_guard lock(mutex_);
                for (const w1::Packet& request : *requests)
                    for (w1::Packet& a : kernel_.answer(request))
                        answers.push_back(std::move(a));
            }
            for (const w1::Packet& a : answers) {
                std::vector<uint8_t> datagram = w1::encode(a);
                (void)!::send(c, datagram.data(), datagram.size(), MSG_NOSIGNAL);
            }
        }
    }
    for (int c : clients)
        ::close(c);
}

} // namespace tmex
