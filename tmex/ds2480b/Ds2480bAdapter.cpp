#include "ds2480b/Ds2480bAdapter.h"

#include "ds2480b/Ds2480bCommands.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tmex {

using namespace ds2480b;
// Reply deadlines are real time, whatever clock the driver runs on: they pair with poll().
using DeadlineClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t Speed = SpeedFlexible; // as digitemp and owserver run the chip

// A reply at 9600 baud takes about 1 ms a byte, plus the wire time and a USB adapter's latency
// (up to 16 ms); a chip that has not answered within this has not heard us. The margin is wide,
// since only a missing chip ever waits it out, and a busy machine may be slow to schedule the
// reading thread.
milliseconds replyDeadline(size_t bytes, const Ds2480bOptions& options)
{
    return std::min(options.replyMargin + options.replyPerByte * static_cast<int>(bytes), milliseconds(1500));
}

// The detect sequence: slew rate 1.37 V/us, write-1 low time 10 us, sample offset 8 us (the
// flexible-speed timing of digitemp and owserver), read the baud rate, one standard-speed bit,
// and the strong pull-up duration set to infinite.
constexpr uint8_t DetectSequence[] = {
    configWrite(SlewRate, 3),     configWrite(WriteOneLowTime, 2), configWrite(SampleOffset, 5),
    configRead(BaudRate),         SingleBit | BitOne | SpeedStandard,
    configWrite(StrongPullupDuration, InfiniteDuration)};

std::string hexBytes(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%s%02X", text.empty() ? "" : " ", b);
        text += digits;
    }
    return text.empty() ? "nothing" : text;
}

uint8_t singleBit(bool bit, bool strongPullupAfter)
{
    return static_cast<uint8_t>(SingleBit | (bit ? BitOne : 0) | Speed
                                | (strongPullupAfter ? StrongPullupAfter : 0));
}

bool bitEcho(uint8_t command, uint8_t reply) { return (reply & 0xFC) == (command & 0xFC); }

// How long the echo of a rate change may take to come: a byte at 9600 and a USB adapter's
// latency.
constexpr milliseconds EchoWait{20};

speed_t lineSpeed(int baud)
{
    switch (baud) {
    case 19200: return B19200;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
    }
}

} // namespace

std::optional<uint8_t> baudRateCode(int baud)
{
    for (uint8_t code = 0; code < 4; ++code)
        if (Ds2480bBaudRates[code] == baud)
            return code;
    return std::nullopt;
}

namespace {

} // namespace

Ds2480bAdapter::Ds2480bAdapter(std::string device, Ds2480bOptions options)
    : device_(std::move(device)), options_(options)
{
}

Ds2480bAdapter::~Ds2480bAdapter()
{
    close();
    {
        std::lock_guard lock(idleMutex_);
        stopping_ = true;
    }
    idleWake_.notify_all();
    if (idleThread_.joinable())
        idleThread_.join();
    closeDevice();
}

bool Ds2480bAdapter::deviceOpen() const
{
    std::lock_guard lock(idleMutex_);
    return fd_ >= 0;
}

bool Ds2480bAdapter::open()
{
    {
        std::lock_guard lock(idleMutex_);
        inSession_ = true;
    }
    if (fd_ >= 0 && !lineBroken_) {
        if (takeDevice()) {
            checkPending_ = synced_;
            return true;
        }
        if (!lineBroken_) { // in use by another program: the session fails, the tty stays ours
            std::lock_guard lock(idleMutex_);
            inSession_ = false;
            return false;
        }
    }
    // Nothing held, or what was held went away (unplugged): the device is opened afresh.
    closeDevice();
    if (openDevice() && takeDevice())
        return true;
    closeDevice();
    std::lock_guard lock(idleMutex_);
    inSession_ = false;
    return false;
}

bool Ds2480bAdapter::openDevice()
{
    // Non-blocking, so that a modem line that never comes up cannot hang the open or a read.
    int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError("cannot open " + device_ + ": " + std::strerror(errno)
                 + (errno == EACCES ? " (is the user in the dialout group?)" : ""));
        return false;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        setError(device_ + " is not a serial device");
        return false;
    }
    std::lock_guard lock(idleMutex_);
    fd_ = fd;
    synced_ = false;
    dataMode_ = false;
    pulseRunning_ = false;
    checkPending_ = false;
    lineBroken_ = false;
    return true;
}

// Makes the open tty this session's alone and sets its line, which another program may have
// changed while we did not hold it.
bool Ds2480bAdapter::takeDevice()
{
    // TIOCEXCL keeps other opens out (except root's); the lock also tells other DS2480B
    // clients that honour it, and holds against root.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        setError(device_ + " is in use by another program or session");
        return false;
    }
    auto broken = [&](const char* what) {
        setError(std::string("cannot ") + what + " " + device_ + ": " + std::strerror(errno));
        ::flock(fd_, LOCK_UN);
        lineBroken_ = true;
        return false;
    };
    if (::ioctl(fd_, TIOCEXCL) != 0)
        return broken("get for this process alone");
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0)
        return broken("read the line settings of");
    // Raw 8N1, no flow control, modem lines ignored and left up on close.
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // At the rate the chip was left at: a held chip keeps it between sessions.
    ::cfsetispeed(&tio, lineSpeed(lineBaud_));
    ::cfsetospeed(&tio, lineSpeed(lineBaud_));
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
        return broken("set 8N1 at its rate:");
    return true;
}

bool Ds2480bAdapter::setLineBaud(int baud)
{
    if (baud == lineBaud_)
        return true;
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0 || ::cfsetispeed(&tio, lineSpeed(baud)) != 0
        || ::cfsetospeed(&tio, lineSpeed(baud)) != 0 || ::tcsetattr(fd_, TCSADRAIN, &tio) != 0) {
        setError("cannot set " + device_ + " to " + std::to_string(baud) + " baud: " + std::strerror(errno));
        lineBroken_ = true;
        return false;
    }
    lineBaud_ = baud;
    return true;
}

void Ds2480bAdapter::closeDevice()
{
    std::lock_guard lock(idleMutex_);
    if (fd_ < 0)
        return;
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    synced_ = false;
}

void Ds2480bAdapter::close()
{
    {
        std::lock_guard lock(idleMutex_);
        if (!inSession_)
            return;
    }
    if (fd_ >= 0) {
        if (synced_ && (pulseRunning_ || dataMode_)) {
            // A strong pull-up must not outlive the session, and the next session (or client)
            // finds the chip in Command Mode.
            std::vector<uint8_t> tx, rx;
            size_t pulse = enterCommandMode(tx);
            exchange(tx, pulse, rx, "the end of the session");
        }
        if (lineBroken_) {
            closeDevice();
        } else {
            // Held between sessions, but open to other programs.
            ::ioctl(fd_, TIOCNXCL);
            ::flock(fd_, LOCK_UN);
        }
    }
    std::lock_guard lock(idleMutex_);
    inSession_ = false;
    idleSince_ = std::chrono::steady_clock::now();
    if (!idleThread_.joinable())
        idleThread_ = std::thread([this] { idleLoop(); });
    idleWake_.notify_all();
}

// Closes the held tty once no session has used it for idleRelease.
void Ds2480bAdapter::idleLoop()
{
    std::unique_lock lock(idleMutex_);
    while (!stopping_) {
        if (fd_ < 0 || inSession_) {
            idleWake_.wait(lock);
            continue;
        }
        auto due = idleSince_ + options_.idleRelease;
        if (std::chrono::steady_clock::now() < due) {
            idleWake_.wait_until(lock, due);
            continue;
        }
        ::close(fd_);
        fd_ = -1;
        synced_ = false;
    }
}

BusMasterCapabilities Ds2480bAdapter::capabilities() const
{
    BusMasterCapabilities c;
    c.touchByte = true;
    c.searchPass = options_.searchAccelerator;
    c.block = true;
    return c;
}

// --- serial line ---------------------------------------------------------------------------

bool Ds2480bAdapter::writeAll(const std::vector<uint8_t>& bytes, const char* what)
{
    auto deadline = DeadlineClock::now() + replyDeadline(bytes.size(), options_);
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            setError(std::string("cannot send ") + what + " to " + device_ + ": "
                     + std::strerror(errno));
            lineBroken_ = true;
            return false;
        }
        auto left = std::chrono::duration_cast<milliseconds>(deadline - DeadlineClock::now()).count();
        if (left <= 0) {
            setError(std::string("cannot send ") + what + " to " + device_
                     + ": the serial line does not take data");
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    return true;
}

bool Ds2480bAdapter::readExact(size_t count, std::vector<uint8_t>& rx, const char* what)
{
    rx.clear();
    auto deadline = DeadlineClock::now() + replyDeadline(count, options_);
    while (rx.size() < count) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - DeadlineClock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
            setError("the serial line " + device_ + " went away while waiting for the reply to "
                     + what);
            lineBroken_ = true;
            return false;
        }
        uint8_t buffer[64];
        ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - rx.size()));
        if (n > 0) {
            rx.insert(rx.end(), buffer, buffer + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            setError(std::string("the serial line ") + device_ + " failed while reading the reply to "
                     + what + (n < 0 ? std::string(": ") + std::strerror(errno) : std::string()));
            lineBroken_ = true;
            return false;
        }
    }
    if (rx.size() == count)
        return true;
    setError("the DS2480B does not answer: " + std::to_string(rx.size()) + " of "
             + std::to_string(count) + " reply bytes to " + what + " within "
             + std::to_string(replyDeadline(count, options_).count()) + " ms (got " + hexBytes(rx) + ")");
    return false;
}

bool Ds2480bAdapter::exchange(const std::vector<uint8_t>& tx, size_t rxCount,
                              std::vector<uint8_t>& rx, const char* what)
{
    if (fd_ < 0) {
        setError(device_ + " is not open");
        return false;
    }
    if (!writeAll(tx, what) || !readExact(rxCount, rx, what)) {
        synced_ = false;
        return false;
    }
    return true;
}

bool Ds2480bAdapter::protocolError(std::string text)
{
    setError(std::move(text));
    synced_ = false;
    return false;
}

// --- start-up ------------------------------------------------------------------------------

bool Ds2480bAdapter::startUp()
{
    std::string first;
    for (int attempt = 1; attempt <= options_.startUpAttempts; ++attempt) {
        if (attempt > 1) {
            // Let a late reply or a replugged adapter settle; a tty that failed is opened anew.
            std::this_thread::sleep_for(options_.settleTime);
            if (lineBroken_ || fd_ < 0) {
                closeDevice();
                if (!openDevice() || !takeDevice())
                    continue;
            }
        }
        if (startUpOnce() && (options_.baud == 9600 || fellBack_ || switchBaud()))
            return true;
        if (first.empty())
            first = error();
    }
    std::string last = error();
    setError("the DS2480B on " + device_ + " did not start up in "
             + std::to_string(options_.startUpAttempts) + " attempts: " + last
             + (first != last ? " (first attempt: " + first + ")" : ""));
    return false;
}

bool Ds2480bAdapter::startUpOnce()
{
    synced_ = false;
    checkPending_ = false;
    if (fd_ < 0) {
        setError(device_ + " is not open");
        return false;
    }
    // A chip left in Data Mode by an interrupted exchange hears a BREAK as its master reset; a
    // line that cannot carry one (a pty) gets the mode switch as well.
    if (dataMode_)
        (void)!::write(fd_, &CommandMode, 1);
    dataMode_ = false;
    pulseRunning_ = false;

    // A master reset brings the chip back to 9600 baud, whatever it ran at; a chip at a higher
    // rate is asked back first, at that rate, where a line cannot carry a BREAK (a pty).
    if (lineBaud_ != 9600) {
        const uint8_t back = configWrite(BaudRate, 0); // in Command Mode, as set above
        (void)!::write(fd_, &back, 1);
        ::tcdrain(fd_);
    }
    if (!setLineBaud(9600))
        return false;
    ::tcsendbreak(fd_, 0);
    std::this_thread::sleep_for(options_.breakPause);
    ::tcflush(fd_, TCIOFLUSH);
    // The timing byte: the chip measures the baud rate from it and answers nothing.
    if (!writeAll({Reset}, "the timing byte"))
        return false;
    std::this_thread::sleep_for(options_.breakPause * 5 / 2);
    ::tcflush(fd_, TCIFLUSH);

    std::vector<uint8_t> tx(std::begin(DetectSequence), std::end(DetectSequence));
    std::vector<uint8_t> rx;
    if (!writeAll(tx, "the detect sequence") || !readExact(tx.size(), rx, "the detect sequence"))
        return false;
    // Configuration writes echo without bit 0; the baud rate reads 000 (9600); the bit comes
    // back with its command bits and the level read (a device may hold the line low).
    std::vector<uint8_t> expected = {0x16, 0x44, 0x5A, 0x00, 0x93, 0x3E};
    bool good = rx[0] == expected[0] && rx[1] == expected[1] && rx[2] == expected[2]
                && rx[3] == expected[3] && (rx[4] & 0xFC) == 0x90 && rx[5] == expected[5];
    if (!good) {
        setError("no DS2480B on " + device_ + ": the detect sequence was answered with "
                 + hexBytes(rx) + ", expected " + hexBytes(expected));
        return false;
    }
    synced_ = true;
    return true;
}

// The chip's flexible baud rate, after a start-up at 9600: the rate written (its echo comes at
// the new rate while the line switches, and is dropped), the line switched, the rate read back
// at it. A chip or cable that fails at that rate is reset and run at 9600, which notice() says.
bool Ds2480bAdapter::switchBaud()
{
    const uint8_t code = *baudRateCode(options_.baud);
    const std::string rate = std::to_string(options_.baud) + " baud";
    if (!writeAll({configWrite(BaudRate, code)}, "the baud rate"))
        return false;
    ::tcdrain(fd_);
    if (!setLineBaud(options_.baud))
        return false;
    // The echo, garbled or not, is let come (a byte time at 9600 and some latency) and dropped.
    pollfd echo{fd_, POLLIN, 0};
    if (::poll(&echo, 1, static_cast<int>(EchoWait.count())) > 0)
        std::this_thread::sleep_for(milliseconds(1));
    ::tcflush(fd_, TCIFLUSH);
    std::vector<uint8_t> rx;
    bool answered = exchange({configRead(BaudRate)}, 1, rx, "the baud rate check");
    // An echo later than the wait (a slow USB adapter, a busy machine) comes before the answer.
    if (answered && rx[0] == (configWrite(BaudRate, code) & 0xFE))
        answered = readExact(1, rx, "the baud rate check");
    if (answered && rx[0] == (code << 1))
        return true;
    std::string why = rx.size() == 1 ? "it read back " + hexBytes(rx) : error();
    // Back to 9600: a BREAK with the line opened afresh (a chip that took the new rate hears
    // the reset either way; an emulator on a pty sees the open).
    closeDevice();
    fellBack_ = true;
    setNotice("the DS2480B on " + device_ + " does not work at " + rate + " (" + why + "); it runs at 9600 baud");
    synced_ = false;
    if (!openDevice() || !takeDevice())
        return false;
    return startUpOnce();
}

// The check of a held chip: the strong pull-up duration that the start-up set reads back as
// infinite. A chip that was reset (or replaced) meanwhile takes the byte for its timing byte
// and stays silent, or reads its default.
constexpr uint8_t CheckCommand = configRead(StrongPullupDuration);
constexpr uint8_t CheckReply = InfiniteDuration << 1;

bool Ds2480bAdapter::sessionCheck()
{
    std::vector<uint8_t> rx;
    if (!exchange({CheckCommand}, 1, rx, "the session check"))
        return false;
    if (rx[0] != CheckReply)
        return protocolError("the DS2480B answered the session check with " + hexBytes(rx));
    return true;
}

bool Ds2480bAdapter::ready(bool resetLed)
{
    if (fd_ < 0) {
        setError(device_ + " is not open");
        return false;
    }
    if (!synced_)
        return startUp();
    if (checkPending_ && !resetLed) {
        checkPending_ = false;
        if (!sessionCheck())
            return startUp();
    }
    return true;
}

// An exchange that starts with a 1-Wire reset. The session's pending check goes in front of
// it; a chip that fails the check is started up and the exchange sent again, which a reset in
// front makes harmless.
bool Ds2480bAdapter::resetLedExchange(std::vector<uint8_t>& tx, size_t rxCount,
                                      std::vector<uint8_t>& rx, const char* what)
{
    if (checkPending_) {
        checkPending_ = false;
        std::vector<uint8_t> checked;
        checked.push_back(CheckCommand);
        checked.insert(checked.end(), tx.begin(), tx.end());
        bool dataModeAfter = dataMode_;
        if (exchange(checked, rxCount + 1, rx, what) && rx[0] == CheckReply) {
            rx.erase(rx.begin());
            return true;
        }
        if (!startUp())
            return false;
        // tx was built from the state before: Command Mode, no pulse (a session starts so).
        dataMode_ = dataModeAfter;
    }
    return exchange(tx, rxCount, rx, what);
}

// After a failed exchange: the chip is brought back to a known state for the next operation;
// the operation itself has failed, so its error is kept.
void Ds2480bAdapter::resync()
{
    std::string error = this->error();
    if (!startUp())
        error += "; the start-up again: " + this->error();
    setError(std::move(error));
}

size_t Ds2480bAdapter::enterCommandMode(std::vector<uint8_t>& tx)
{
    if (dataMode_) {
        tx.push_back(CommandMode);
        dataMode_ = false;
    }
    if (!pulseRunning_)
        return 0;
    tx.push_back(PulseTermination); // its pulse response comes first
    pulseRunning_ = false;
    return 1;
}

void Ds2480bAdapter::enterDataMode(std::vector<uint8_t>& tx)
{
    if (!dataMode_) {
        tx.push_back(DataMode);
        dataMode_ = true;
    }
}

bool Ds2480bAdapter::checkPulseEnd(const std::vector<uint8_t>& rx, size_t pulseReplies)
{
    if (pulseReplies && (rx[0] & 0xE0) != 0xE0)
        return protocolError("the DS2480B answered the end of the strong pull-up with "
                             + hexBytes({rx[0]}));
    return true;
}

// --- primitives ----------------------------------------------------------------------------

void Ds2480bAdapter::pushReset(std::vector<uint8_t>& tx)
{
    tx.push_back(Reset | Speed);
}

ResetResult Ds2480bAdapter::resetReply(uint8_t reply)
{
    if ((reply & 0xC0) != 0xC0) {
        protocolError("the DS2480B answered a 1-Wire reset with " + hexBytes({reply}));
        return ResetResult::Error;
    }
    switch (reply & 3) {
    case ResetShorted:
        return ResetResult::Short;
    case ResetPresence:
    case ResetAlarmPresence:
        return ResetResult::Presence;
    default:
        return ResetResult::NoPresence;
    }
}

ResetResult Ds2480bAdapter::reset()
{
    if (!ready(true))
        return ResetResult::Error;
    for (int attempt = 0;; ++attempt) {
        std::vector<uint8_t> tx, rx;
        size_t pulse = enterCommandMode(tx);
        pushReset(tx);
        ResetResult result = ResetResult::Error;
        if (resetLedExchange(tx, pulse + 1, rx, "a 1-Wire reset") && checkPulseEnd(rx, pulse))
            result = resetReply(rx[pulse]);
        if (result != ResetResult::Error)
            return result;
        // A lost sync: start the chip up again and try the reset once more.
        if (attempt == 1)
            return ResetResult::Error;
        std::string first = error();
        if (!startUp()) {
            setError(first + "; the start-up again: " + error());
            return ResetResult::Error;
        }
    }
}

std::optional<bool> Ds2480bAdapter::touchBit(bool bit, bool strongPullupAfter)
{
    if (!ready())
        return std::nullopt;
    std::vector<uint8_t> tx, rx;
    size_t pulse = enterCommandMode(tx);
    uint8_t command = singleBit(bit, strongPullupAfter);
    tx.push_back(command);
    if (!exchange(tx, pulse + 1, rx, "a single bit") || !checkPulseEnd(rx, pulse)) {
        resync();
        return std::nullopt;
    }
    if (!bitEcho(command, rx[pulse])) {
        protocolError("the DS2480B answered the single bit " + hexBytes({command}) + " with "
                      + hexBytes({rx[pulse]}));
        resync();
        return std::nullopt;
    }
    // With the P bit the pull-up now runs; its pulse response comes when 0xF1 ends it.
    pulseRunning_ = strongPullupAfter;
    return (rx[pulse] & 1) != 0;
}

bool Ds2480bAdapter::setStrongPullup(bool on)
{
    if (!ready())
        return false;
    if (on && pulseRunning_)
        return true;
    std::vector<uint8_t> tx, rx;
    size_t pulse = enterCommandMode(tx);
    if (on) {
        // SPUD is infinite: the pulse runs until 0xF1, and only then answers.
        tx.push_back(PulseStrongPullup);
    } else if (!pulse) {
        tx.push_back(PulseTermination); // nothing is running: no reply, but the line is normal
    }
    if (!exchange(tx, pulse, rx, on ? "the start of the strong pull-up" : "the end of the strong pull-up")
        || !checkPulseEnd(rx, pulse)) {
        resync();
        return false;
    }
    pulseRunning_ = on;
    return true;
}

// --- fast paths ----------------------------------------------------------------------------

std::optional<uint8_t> Ds2480bAdapter::touchByte(uint8_t byte, bool strongPullupAfter)
{
    if (!ready())
        return std::nullopt;
    std::vector<uint8_t> tx, rx;
    if (strongPullupAfter) {
        // Data Mode has no pull-up after a byte: eight single bits LSB first, the last with P.
        size_t pulse = enterCommandMode(tx);
        uint8_t commands[8];
        for (int i = 0; i < 8; ++i) {
            commands[i] = singleBit((byte >> i) & 1, i == 7);
            tx.push_back(commands[i]);
        }
        if (!exchange(tx, pulse + 8, rx, "a byte with strong pull-up") || !checkPulseEnd(rx, pulse)) {
            resync();
            return std::nullopt;
        }
        uint8_t read = 0;
        for (int i = 0; i < 8; ++i) {
            if (!bitEcho(commands[i], rx[pulse + i])) {
                protocolError("the DS2480B answered the single bit " + hexBytes({commands[i]})
                              + " with " + hexBytes({rx[pulse + i]}));
                resync();
                return std::nullopt;
            }
            read |= static_cast<uint8_t>((rx[pulse + i] & 1) << i);
        }
        pulseRunning_ = true;
        return read;
    }
    // A running pull-up ends in Command Mode (pulses only start there).
    size_t pulse = pulseRunning_ ? enterCommandMode(tx) : 0;
    enterDataMode(tx);
    tx.push_back(byte);
    if (byte == CommandMode)
        tx.push_back(byte); // doubled: a data byte, not the switch to Command Mode
    if (!exchange(tx, pulse + 1, rx, "a data byte") || !checkPulseEnd(rx, pulse)) {
        resync();
        return std::nullopt;
    }
    return rx[pulse];
}

ResetResult Ds2480bAdapter::touchBlock(std::span<uint8_t> data, bool resetFirst)
{
    if (!ready(resetFirst))
        return ResetResult::Error;
    // [reset] Data Mode, the bytes (0xE3 doubled): one write, one reply per byte.
    std::vector<uint8_t> tx, rx;
    const WriteFront front = startWrite(tx, resetFirst);
    if (!data.empty())
        enterDataMode(tx);
    for (uint8_t byte : data) {
        tx.push_back(byte);
        if (byte == CommandMode)
            tx.push_back(byte);
    }
    const auto presence = finishWrite(tx, front, front.owed() + data.size(), rx, resetFirst, "a block of bytes");
    if (!presence)
        return ResetResult::Error;
    std::copy(rx.begin() + static_cast<std::ptrdiff_t>(front.owed()), rx.end(), data.begin());
    return *presence;
}

Ds2480bAdapter::WriteFront Ds2480bAdapter::startWrite(std::vector<uint8_t>& tx, bool resetFirst)
{
    WriteFront front;
    if (resetFirst || pulseRunning_)
        front.pulse = enterCommandMode(tx);
    if (resetFirst) {
        pushReset(tx);
        front.resets = 1;
    }
    return front;
}

std::optional<ResetResult> Ds2480bAdapter::finishWrite(std::vector<uint8_t>& tx, const WriteFront& front,
                                                       size_t replies, std::vector<uint8_t>& rx, bool resetFirst,
                                                       const char* what)
{
    const bool ok = resetFirst ? resetLedExchange(tx, replies, rx, what) : exchange(tx, replies, rx, what);
    if (!ok || !checkPulseEnd(rx, front.pulse)) {
        resync();
        return std::nullopt;
    }
    if (!resetFirst)
        return ResetResult::Presence;
    const ResetResult presence = resetReply(rx[front.pulse]);
    if (presence == ResetResult::Error) {
        resync();
        return std::nullopt;
    }
    return presence;
}

std::optional<SearchPassResult> Ds2480bAdapter::searchPass(uint8_t command, const Rom& preferred,
                                                           bool resetFirst)
{
    if (!ready(resetFirst))
        return std::nullopt;
    // [reset] Data Mode, the ROM command; accelerator on; 16 bytes of 4 ROM bits each (the
    // wanted direction at bit 2j+1); accelerator off. The whole pass is one write.
    std::vector<uint8_t> tx, rx;
    const WriteFront front = startWrite(tx, resetFirst);
    enterDataMode(tx);
    tx.push_back(command);
    if (command == CommandMode)
        tx.push_back(command);
    tx.push_back(CommandMode);
    tx.push_back(SearchAccelerator | AcceleratorOn | Speed);
    tx.push_back(DataMode);
    for (int k = 0; k < 16; ++k) {
        uint8_t b = 0;
        for (int j = 0; j < 4; ++j)
            b |= static_cast<uint8_t>(romBit(preferred, 4 * k + j) << (2 * j + 1));
        tx.push_back(b);
        if (b == CommandMode)
            tx.push_back(b);
    }
    tx.push_back(CommandMode);
    tx.push_back(SearchAccelerator | Speed);
    dataMode_ = false;
    const auto presence = finishWrite(tx, front, front.owed() + 17, rx, resetFirst, "an accelerated search pass");
    if (!presence)
        return std::nullopt;
    SearchPassResult result;
    result.presence = *presence;
    if (result.presence != ResetResult::Presence)
        return result; // the pass ran on a line without devices: nothing to read in it
    size_t at = front.owed();
    if (rx[at] != command) {
        protocolError("the search command " + hexBytes({command}) + " came back as "
                      + hexBytes({rx[at]}));
        resync();
        return std::nullopt;
    }
    for (int n = 0; n < 64; ++n) {
        uint8_t b = rx[at + 1 + n / 4];
        int j = n % 4;
        if ((b >> (2 * j + 1)) & 1)
            result.rom[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
        if ((b >> (2 * j)) & 1)
            result.discrepancies |= uint64_t(1) << n;
    }
    return result;
}

std::unique_ptr<BusMaster> makeDs2480bAdapter(const std::string& device, const AdapterContext& context,
                                              std::string& error)
{
    Ds2480bOptions options;
    if (context.options.starts_with("baud=")) {
        const std::string text = context.options.substr(5);
        int baud = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), baud);
        if (ec != std::errc() || end != text.data() + text.size() || !baudRateCode(baud)) {
            error = "ds2480b:" + device + "?" + context.options
                    + ": the DS2480B runs at 9600, 19200, 57600 or 115200 baud";
            return nullptr;
        }
        options.baud = baud;
    }
    return std::make_unique<Ds2480bAdapter>(device, options);
}

std::vector<FoundAdapter> findSerialDevices(std::vector<std::string>& notes)
{
    return findSerialDevicesIn("/dev/serial/by-id", notes);
}

std::vector<FoundAdapter> findSerialDevicesIn(const std::filesystem::path& folder,
                                              std::vector<std::string>& notes)
{
    (void)notes; // no folder is no serial device plugged in, not a problem
    namespace fs = std::filesystem;
    std::vector<FoundAdapter> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        // The names udev makes stay the same across replugging, unlike /dev/ttyUSBn; whether a
        // DS2480B sits behind one shows only when a session starts.
        fs::path target = fs::weakly_canonical(entry.path(), ec);
        found.push_back({entry.path().string(), "serial device " + target.string()});
    }
    std::sort(found.begin(), found.end(),
              [](const FoundAdapter& a, const FoundAdapter& b) { return a.address < b.address; });
    return found;
}

} // namespace tmex
