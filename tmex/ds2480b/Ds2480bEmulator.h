// A DS2480B emulator on a pseudo-terminal: the chip of Ds2480bChip in front of a simulated bus,
// answering on the master side of a pty from a thread of its own. A DS2480B client (this
// driver's ds2480b adapter, digitemp, owserver) opens slavePath() as if it were the serial
// adapter.
//
// A pty cannot carry a BREAK, so the chip takes every open of the slave side as its master reset
// (every DS2480B client sends a BREAK after it opens the port): the first byte after an open is
// the timing byte. Opens are seen through inotify, which queues an open before the opener can
// write, so a client that closes and opens again at once is never answered from the state its
// last run left.
//
// Thread rules: the emulator thread owns the chip and the bus; withBus() runs code on them
// under the same lock, from any thread.
#pragma once

#include "ds2480b/Ds2480bChip.h"
#include "sim/SimBus.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tmex {

struct Ds2480bEmulatorOptions {
    // Paced: every byte takes its real time on the serial line at `baud` (10 bits a byte) each
    // way, and the master reset a client starts with costs a BREAK of `breakLength` (Linux's
    // tcsendbreak), so wall times are those of real hardware. Input is read as soon as it
    // arrives either way.
    // The rate follows the chip's RBR parameter (9600 after its master reset); a reply to a
    // client whose line is set to another rate than the chip's (seen through the pty) is
    // garbled, and lost.
    bool paced = false;
    std::chrono::milliseconds breakLength{250};
    // A chip or cable that fails above this rate: at a higher one every byte is lost both ways,
    // paced or not.
    int maxBaud = 115200;
};

// What went over the line so far, for benchmarks: bytes each way, reply bursts (one per host
// write that was answered: a round trip), and the times a client opened the line.
struct Ds2480bLineCounts {
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    uint64_t roundTrips = 0;
    uint64_t opens = 0;
};

class Ds2480bEmulator {
public:
    // Opens a pty and starts answering on it; nullptr with `error` set when the pty cannot be
    // had.
    static std::unique_ptr<Ds2480bEmulator> start(std::shared_ptr<SimBus> bus, std::string& error,
                                                  Ds2480bEmulatorOptions options = {});
    ~Ds2480bEmulator();
    Ds2480bEmulator(const Ds2480bEmulator&) = delete;
    Ds2480bEmulator& operator=(const Ds2480bEmulator&) = delete;

    // The device a client opens: /dev/pts/N.
    const std::string& slavePath() const { return slavePath_; }

    template <class Fn>
    auto withBus(Fn fn)
    {
        std::lock_guard lock(mutex_);
        return fn(*bus_, chip_);
    }

    // What the chip did not understand, so far.
    std::vector<std::string> complaints();
    // Every byte received so far, in order (for tests that check what a client sent).
    std::vector<uint8_t> received();
    Ds2480bLineCounts counts();

    // Sends `bytes` in front of the chip's next reply, as a reply byte that came late.
    void sendBeforeNextReply(std::vector<uint8_t> bytes);

private:
    Ds2480bEmulator(std::shared_ptr<SimBus> bus, int master, std::string slavePath, int opensWatch,
                    int wakeRead, int wakeWrite, Ds2480bEmulatorOptions options);
    void run();
    // Opens of the slave side since the last call.
    int takeOpens();
    // The chip's serial rate now, and whether bytes get through at it (mutex_ held).
    int chipBaud() const;
    bool lineCarries(bool toClient) const;

    std::shared_ptr<SimBus> bus_;
    int master_ = -1;
    std::string slavePath_;
    int opensWatch_ = -1; // inotify on the slave side's opens
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::mutex mutex_;
    Ds2480bChip chip_;
    std::vector<uint8_t> received_;
    std::vector<uint8_t> stray_;
    Ds2480bLineCounts counts_;
    Ds2480bEmulatorOptions options_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Opens a pty pair's master in raw mode and gives back its slave path, for an emulator or for
// a test that wants a serial line nobody answers on. -1 with `error` set on failure.
int openRawPty(std::string& slavePath, std::string& error);

} // namespace tmex
