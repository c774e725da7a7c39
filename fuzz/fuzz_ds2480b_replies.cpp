// What a DS2480B (or whatever sits on the serial line) answers, as the ds2480b adapter reads
// it: any reply bytes, in any bursts, to a start-up, resets, blocks, bits, a pull-up and a
// search pass give results or errors, never a crash or a hang. The peer on the pty answers each
// write of the adapter with the next burst of the input: a length byte (0 to 31) and that many
// bytes; when the input runs out it hangs up at the adapter's next write, so that what is left
// fails at once (the tty gone) instead of waiting out deadlines.
#include "ds2480b/Ds2480bAdapter.h"
#include "ds2480b/Ds2480bEmulator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <thread>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string slave, error;
    const int master = tmex::openRawPty(slave, error);
    if (master < 0) std::abort();
    std::atomic<bool> stop{false};
    bool hungUp = false;
    std::thread peer([&] {
        size_t at = 0;
        uint8_t buffer[256];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 1) <= 0 || !(p.revents & POLLIN)) continue;
            if (::read(master, buffer, sizeof buffer) <= 0) continue;
            if (at >= size) {
                ::close(master);
                hungUp = true;
                return;
            }
            const size_t asked = data[at++] & 31;
            const size_t length = std::min(asked, size - at);
            (void)!::write(master, data + at, length);
            at += length;
        }
    });
    {
        tmex::Ds2480bOptions options;
        options.replyMargin = std::chrono::milliseconds(20); // the peer thread's turn
        options.replyPerByte = std::chrono::milliseconds(0);
        options.breakPause = std::chrono::milliseconds(0);
        options.startUpAttempts = 1;
        options.settleTime = std::chrono::milliseconds(0);
        tmex::Ds2480bAdapter adapter(slave, options);
        if (adapter.open()) {
            (void)adapter.reset();
            uint8_t block[] = {0x55, 0x28, 0x2C, 0x1B, 0x5A, 0x04, 0x00, 0x00, 0x84, 0xBE,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            (void)adapter.touchBlock(block, true);
            (void)adapter.touchBit(true, false);
            (void)adapter.touchByte(0x44, true);
            (void)adapter.setStrongPullup(false);
            (void)adapter.searchPass(0xF0, tmex::Rom{}, true);
            adapter.close();
        }
    }
    stop = true;
    peer.join();
    if (!hungUp) ::close(master);
    return 0;
}
