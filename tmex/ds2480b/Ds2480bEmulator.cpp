#include "ds2480b/Ds2480bEmulator.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tmex {

int openRawPty(std::string& slavePath, std::string& error)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return -1;
    }
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = std::string("grantpt/unlockpt: ") + std::strerror(errno);
        ::close(master);
        return -1;
    }
    const char* name = ::ptsname(master);
    if (!name) {
        error = std::string("ptsname: ") + std::strerror(errno);
        ::close(master);
        return -1;
    }
    slavePath = name;
    // Raw from the start: with the line discipline's echo on, every reply would come straight
    // back to the chip as input until the client sets its own modes.
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = slavePath + ": " + std::strerror(errno);
        ::close(master);
        return -1;
    }
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);
    int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    return master;
}

std::unique_ptr<Ds2480bEmulator> Ds2480bEmulator::start(std::shared_ptr<SimBus> bus,
                                                        std::string& error)
{
    std::string slavePath;
    int master = openRawPty(slavePath, error);
    if (master < 0)
        return nullptr;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    return std::unique_ptr<Ds2480bEmulator>(
        new Ds2480bEmulator(std::move(bus), master, std::move(slavePath), wake[0], wake[1]));
}

Ds2480bEmulator::Ds2480bEmulator(std::shared_ptr<SimBus> bus, int master, std::string slavePath,
                                 int wakeRead, int wakeWrite)
    : bus_(std::move(bus)), master_(master), slavePath_(std::move(slavePath)), wakeRead_(wakeRead),
      wakeWrite_(wakeWrite), chip_(*bus_)
{
    thread_ = std::thread([this] { run(); });
}

Ds2480bEmulator::~Ds2480bEmulator()
{
    stop_ = true;
    char b = 0;
    (void)!::write(wakeWrite_, &b, 1);
    thread_.join();
    ::close(master_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::vector<std::string> Ds2480bEmulator::complaints()
{
    std::lock_guard lock(mutex_);
    return chip_.complaints();
}

std::vector<uint8_t> Ds2480bEmulator::received()
{
    std::lock_guard lock(mutex_);
    return received_;
}

void Ds2480bEmulator::run()
{
    std::vector<uint8_t> replies;
    while (!stop_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, 200) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        if (fds[0].revents & POLLIN) {
            uint8_t buffer[256];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                replies.clear();
                {
                    std::lock_guard lock(mutex_);
                    for (ssize_t i = 0; i < n; ++i) {
                        received_.push_back(buffer[i]);
                        chip_.receive(buffer[i], replies);
                    }
                }
                size_t sent = 0;
                while (sent < replies.size()) {
                    ssize_t w = ::write(master_, replies.data() + sent, replies.size() - sent);
                    if (w > 0)
                        sent += static_cast<size_t>(w);
                    else if (w < 0 && errno != EAGAIN && errno != EINTR)
                        break; // the slave went away; its replies go with it
                    else
                        ::poll(fds, 1, 10);
                }
                continue;
            }
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Nobody has the slave open: the chip's next client starts with a timing byte.
            {
                std::lock_guard lock(mutex_);
                chip_.masterReset();
            }
            // POLLHUP stays set until a client opens the slave; look again shortly.
            pollfd wake{wakeRead_, POLLIN, 0};
            ::poll(&wake, 1, 2);
        }
    }
}

} // namespace tmex
