// A w1 emulator: the kernel side of the w1 netlink protocol (W1KernelSide) over a simulated bus,
// served on a unix datagram socket (SOCK_DGRAM, one datagram per netlink message, each client
// known by the address it sends from, as the connector knows its netlink port id) from a thread
// of its own, since a netlink socket cannot be served from userspace. Answers go out one per
// datagram, or bundled in as few as fit when the request asks for it (BundleFlag). The w1 adapter reaches it
// with the port text `w1:w1_bus_master1@SOCKET` and sends it the datagrams it sends the kernel.
//
// Thread rules: the emulator thread answers; withKernel() runs code on the kernel side and its
// buses under the same lock, from any thread.
#pragma once

#include "w1/W1KernelSide.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tmex {

class W1Emulator {
public:
    // Serves `bus` as master 1 on a new socket at socketPath (an old socket file there is
    // replaced); nullptr with `error` set when the socket cannot be had.
    static std::unique_ptr<W1Emulator> start(std::shared_ptr<SimBus> bus, const std::string& socketPath,
                                             std::string& error);
    ~W1Emulator();
    W1Emulator(const W1Emulator&) = delete;
    W1Emulator& operator=(const W1Emulator&) = delete;

    const std::string& socketPath() const { return socketPath_; }
    // The port text a client uses for master 1.
    std::string portText() const { return "w1:w1_bus_master1@" + socketPath_; }

    // Datagrams taken and sent so far.
    uint64_t datagramsIn() const { return datagramsIn_; }
    uint64_t datagramsOut() const { return datagramsOut_; }

    template <class Fn>
    auto withKernel(Fn fn)
    {
        std::lock_guard lock(mutex_);
        return fn(kernel_);
    }

private:
    W1Emulator(int listener, std::string socketPath, int wakeRead, int wakeWrite);
    void run();

    int listener_ = -1;
    std::string socketPath_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::mutex mutex_;
    W1KernelSide kernel_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> datagramsIn_{0};
    std::atomic<uint64_t> datagramsOut_{0};
    std::thread thread_;
};

} // namespace tmex
