// The `ds2480b` port adapter: a DS2480B serial 1-Wire line driver (DS9097U and alike) on a tty.
//
// The tty is held exclusively for the length of a session (TIOCEXCL and an flock, so that a
// second process, or a second port naming the same device, is kept out) and set to raw 8N1 at
// 9600 baud with HUPCL cleared (a close must not drop DTR/RTS: that can reset a port-powered
// adapter and its bus). Between sessions the tty stays open and the chip set up, but not
// exclusive: another program can open it at once. After `idleRelease` without a session the tty
// is closed.
//
// Before the first bus operation the chip is brought up as DS2480B clients do it: BREAK (its
// master reset), the 0xC1 timing byte, then a detect sequence of configuration writes and reads
// whose replies are checked, all at 9600 baud; then, where the port asks for a higher rate
// (`ds2480b:DEVICE?baud=115200`), the chip and the tty switch to it, and back to 9600 for good
// if the chip does not answer at it; the strong pull-up duration is set to infinite so that a pull-up
// lasts until it is ended with 0xF1. A start-up is tried up to three times with a settling wait
// between, the tty opened afresh where it failed (an adapter unplugged and plugged back).
// Each later session starts with a cheap check (the pull-up duration read back), sent with the
// session's first exchange; a chip that fails it is started up again.
//
// Every read has a deadline, so a chip that does not answer makes the operation fail with a
// readable error, never hang. A reply that is missing or wrong loses the sync: the start-up
// runs again before the next operation, and a reset is tried once more after it.
//
// Primitives: reset (0xC5), single bits (0x85/0x95, with the P bit for a strong pull-up right
// after the slot), the strong pull-up (0xED / 0xF1). Fast paths: whole bytes and blocks of
// bytes in Data Mode, a reset in the same write as the block or search that follows it, and a
// whole search pass with the search accelerator. A strong pull-up after a byte is that byte as
// eight single bits, the last with the P bit, since a Data Mode byte cannot carry one.
#pragma once

#include "core/AdapterFactory.h"
#include "core/BusMaster.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <string>
#include <vector>

namespace tmex {

struct Ds2480bOptions {
    // Off: searches go step by step with single bits, as over an adapter without accelerator.
    bool searchAccelerator = true;
    // How long the tty stays open after the last session has ended.
    std::chrono::milliseconds idleRelease = std::chrono::minutes(5);
    // Start-up attempts, and the wait before each attempt after the first.
    int startUpAttempts = 3;
    std::chrono::milliseconds settleTime = std::chrono::milliseconds(200);
    // A reply's deadline: the margin and the time per byte, at most 1.5 s.
    std::chrono::milliseconds replyMargin = std::chrono::milliseconds(250);
    std::chrono::milliseconds replyPerByte = std::chrono::milliseconds(15);
    // The pause after the BREAK (and two and a half times it after the timing byte) in which a
    // chip settles. The reply fuzz target, whose peer answers at once, sets both to nothing.
    std::chrono::milliseconds breakPause = std::chrono::milliseconds(2);
    // The serial rate after the start-up (which is always at 9600): one of Ds2480bBaudRates.
    int baud = 9600;
};

// The DS2480B's rates by their value code of the RBR parameter (normal polarity).
constexpr int Ds2480bBaudRates[4] = {9600, 19200, 57600, 115200};
// The value code of a rate, or nothing for a rate the chip does not have.
std::optional<uint8_t> baudRateCode(int baud);

class Ds2480bAdapter final : public BusMaster {
public:
    explicit Ds2480bAdapter(std::string device, Ds2480bOptions options = {});
    ~Ds2480bAdapter() override;

    std::string name() const override { return "ds2480b:" + device_; }
    bool open() override;
    void close() override;
    ResetResult reset() override;
    std::optional<bool> touchBit(bool bit, bool strongPullupAfter) override;
    bool setStrongPullup(bool on) override;
    BusMasterCapabilities capabilities() const override;
    std::optional<uint8_t> touchByte(uint8_t byte, bool strongPullupAfter) override;
    std::optional<SearchPassResult> searchPass(uint8_t command, const Rom& preferred,
                                               bool resetFirst) override;
    ResetResult touchBlock(std::span<uint8_t> data, bool resetFirst) override;

    // Whether the tty is open (in a session or held between sessions).
    bool deviceOpen() const;

private:
    // resetLed: the operation's exchange starts with a 1-Wire reset, so the session's check can
    // ride along with it (and the exchange be repeated after a start-up).
    bool ready(bool resetLed = false);
    bool startUp();
    bool startUpOnce();
    bool switchBaud();
    bool setLineBaud(int baud);
    bool sessionCheck();
    void resync();
    bool openDevice();
    bool takeDevice();
    void closeDevice();
    void idleLoop();
    // The reset in front of a block or search pass, and the reply it gave.
    void pushReset(std::vector<uint8_t>& tx);
    // A write that may open with a reset: Command Mode where the reset or the end of a running
    // pulse needs it, then the reset; their replies come first in the answer.
    struct WriteFront {
        size_t pulse = 0;  // replies of the pulse's end
        size_t resets = 0; // 1 with the reset
        size_t owed() const { return pulse + resets; }
    };
    WriteFront startWrite(std::vector<uint8_t>& tx, bool resetFirst);
    // Sends such a write and reads `replies` bytes; the reset's presence (Presence without one),
    // or nothing, with the sync restored, when the exchange or the reset failed.
    std::optional<ResetResult> finishWrite(std::vector<uint8_t>& tx, const WriteFront& front, size_t replies,
                                           std::vector<uint8_t>& rx, bool resetFirst, const char* what);
    ResetResult resetReply(uint8_t reply);
    bool resetLedExchange(std::vector<uint8_t>& tx, size_t rxCount, std::vector<uint8_t>& rx,
                          const char* what);
    // Sends `tx` and reads exactly rxCount bytes into rx; false with the error set (and the
    // sync lost) when the chip does not answer in time.
    bool exchange(const std::vector<uint8_t>& tx, size_t rxCount, std::vector<uint8_t>& rx,
                  const char* what);
    bool writeAll(const std::vector<uint8_t>& bytes, const char* what);
    bool readExact(size_t count, std::vector<uint8_t>& rx, const char* what);
    bool protocolError(std::string text);

    // Puts the mode switch (and the end of a running pull-up) in front of a command.
    size_t enterCommandMode(std::vector<uint8_t>& tx);
    void enterDataMode(std::vector<uint8_t>& tx);
    bool checkPulseEnd(const std::vector<uint8_t>& rx, size_t pulseReplies);

    std::string device_;
    Ds2480bOptions options_;
    int fd_ = -1;
    bool synced_ = false;
    bool dataMode_ = false;
    bool pulseRunning_ = false;
    bool checkPending_ = false; // a held chip not yet checked in this session
    bool lineBroken_ = false;   // the tty failed (hung up, I/O error): open it afresh
    int lineBaud_ = 9600;       // the rate the tty is set to
    bool fellBack_ = false;     // the chosen rate failed once: 9600 from then on

    // The idle release: guards fd_ against the closing thread, which closes it only while no
    // session is open.
    mutable std::mutex idleMutex_;
    std::condition_variable idleWake_;
    bool inSession_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point idleSince_;
    std::thread idleThread_;
};

// The factory of the `ds2480b` row of the adapter table: the adapter on the serial device
// `device`. The tty is opened only when a session starts, so this does not fail.
std::unique_ptr<BusMaster> makeDs2480bAdapter(const std::string& device, const AdapterContext& context,
                                              std::string& error);

// The serial devices of the machine by their stable names (/dev/serial/by-id), for the
// `ds2480b` row; the second form looks in another folder (tests).
std::vector<FoundAdapter> findSerialDevices(std::vector<std::string>& notes);
std::vector<FoundAdapter> findSerialDevicesIn(const std::filesystem::path& folder,
                                              std::vector<std::string>& notes);

} // namespace tmex
