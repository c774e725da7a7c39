#include "ds2480b/Ds2480bEmulator.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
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
                                                        std::string& error,
                                                        Ds2480bEmulatorOptions options)
{
    std::string slavePath;
    int master = openRawPty(slavePath, error);
    if (master < 0)
        return nullptr;
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, slavePath.c_str(), IN_OPEN) < 0) {
        error = "inotify on " + slavePath + ": " + std::strerror(errno);
        if (watch >= 0)
            ::close(watch);
        ::close(master);
        return nullptr;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(watch);
        ::close(master);
        return nullptr;
    }
    return std::unique_ptr<Ds2480bEmulator>(new Ds2480bEmulator(
        std::move(bus), master, std::move(slavePath), watch, wake[0], wake[1], options));
}

Ds2480bEmulator::Ds2480bEmulator(std::shared_ptr<SimBus> bus, int master, std::string slavePath,
                                 int opensWatch, int wakeRead, int wakeWrite,
                                 Ds2480bEmulatorOptions options)
    : bus_(std::move(bus)), master_(master), slavePath_(std::move(slavePath)),
      opensWatch_(opensWatch), wakeRead_(wakeRead), wakeWrite_(wakeWrite), chip_(*bus_),
      options_(options)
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
    ::close(opensWatch_);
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

Ds2480bLineCounts Ds2480bEmulator::counts()
{
    std::lock_guard lock(mutex_);
    return counts_;
}

void Ds2480bEmulator::sendBeforeNextReply(std::vector<uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    stray_.insert(stray_.end(), bytes.begin(), bytes.end());
}

int Ds2480bEmulator::chipBaud() const
{
    static constexpr int rates[4] = {9600, 19200, 57600, 115200};
    return rates[chip_.parameter(ds2480b::BaudRate) & 3];
}

bool Ds2480bEmulator::lineCarries(bool toClient) const
{
    const int chip = chipBaud();
    if (chip > options_.maxBaud)
        return false;
    // A byte from the client cannot be told its rate: it was written before the client's
    // line setting now, which may have changed since (a client switches right after it asks
    // the chip to).
    if (!options_.paced || !toClient)
        return true;
    // The pty's master reads the line settings the client gave its side.
    termios tio{};
    if (::tcgetattr(master_, &tio) != 0)
        return true;
    static constexpr std::pair<speed_t, int> speeds[] = {{B9600, 9600}, {B19200, 19200}, {B57600, 57600}, {B115200, 115200}};
    const speed_t client = ::cfgetospeed(&tio);
    for (auto [code, baud] : speeds)
        if (code == client)
            return baud == chip;
    return false;
}

int Ds2480bEmulator::takeOpens()
{
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t n = ::read(opensWatch_, buffer, sizeof buffer);
        if (n <= 0)
            return opens;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                ++opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void Ds2480bEmulator::run()
{
    using Clock = std::chrono::steady_clock;
    // 10 bits a byte at the chip's present rate.
    auto byteTime = [&] { return std::chrono::microseconds(10'000'000 / chipBaud()); };
    // Replies waiting for their time on the line (all due at once when not paced).
    std::deque<std::pair<Clock::time_point, uint8_t>> out;
    Clock::time_point chipTime{};  // when the chip has taken the last byte in
    Clock::time_point lineFree{};  // when the line back to the host is free
    std::vector<uint8_t> replies;
    while (!stop_) {
        int timeout = 200;
        if (!out.empty()) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(out.front().first - Clock::now());
            timeout = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 200));
        }
        pollfd fds[3] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}, {opensWatch_, POLLIN, 0}};
        if (::poll(fds, 3, timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        // A new client (its open is queued before it can write): the chip starts afresh, and
        // replies still waiting for the last client are not the new one's.
        if (int opens = takeOpens()) {
            out.clear();
            std::lock_guard lock(mutex_);
            counts_.opens += static_cast<uint64_t>(opens);
            chip_.masterReset();
        }
        bool gotInput = false;
        if (fds[0].revents & POLLIN) {
            // Drained at once: a client that flushes its input after writing loses nothing
            // that the chip has already answered.
            uint8_t buffer[256];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                gotInput = true;
                auto now = Clock::now();
                std::lock_guard lock(mutex_);
                counts_.bytesIn += static_cast<uint64_t>(n);
                bool answered = false;
                for (ssize_t i = 0; i < n; ++i) {
                    received_.push_back(buffer[i]);
                    if (!lineCarries(false))
                        continue;
                    if (options_.paced) {
                        if (!chip_.calibrated()) // the client's BREAK came before this byte
                            chipTime = std::max(chipTime, now) + options_.breakLength;
                        chipTime = std::max(chipTime, now) + byteTime();
                    }
                    replies.clear();
                    chip_.receive(buffer[i], replies);
                    // A reply at a rate the line does not carry (the echo of a rate change
                    // among them) is lost.
                    if (!lineCarries(true))
                        replies.clear();
                    if (!replies.empty() && !stray_.empty()) {
                        replies.insert(replies.begin(), stray_.begin(), stray_.end());
                        stray_.clear();
                    }
                    for (uint8_t r : replies) {
                        auto due = now;
                        if (options_.paced) {
                            lineFree = std::max(lineFree, chipTime) + byteTime();
                            due = lineFree;
                        }
                        out.emplace_back(due, r);
                    }
                    answered = answered || !replies.empty();
                }
                if (answered)
                    ++counts_.roundTrips;
            }
        }
        // Everything due goes out.
        std::vector<uint8_t> due;
        auto now = Clock::now();
        while (!out.empty() && out.front().first <= now) {
            due.push_back(out.front().second);
            out.pop_front();
        }
        size_t sent = 0;
        while (sent < due.size()) {
            ssize_t w = ::write(master_, due.data() + sent, due.size() - sent);
            if (w > 0)
                sent += static_cast<size_t>(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR)
                break; // the slave went away; its replies go with it
            else {
                pollfd writable{master_, POLLOUT, 0};
                ::poll(&writable, 1, 10);
            }
        }
        if (sent) {
            std::lock_guard lock(mutex_);
            counts_.bytesOut += sent;
        }
        if (!gotInput && (fds[0].revents & (POLLHUP | POLLERR))) {
            // Nobody has the slave open: its replies go with it.
            out.clear();
            // POLLHUP stays set until a client opens the slave; look again shortly.
            pollfd wake{wakeRead_, POLLIN, 0};
            ::poll(&wake, 1, 2);
        }
    }
}

} // namespace tmex
