// The `ds2480b` port adapter: a DS2480B serial 1-Wire line driver on a tty.
//
// This build has the session bracket only: the tty is opened exclusively for the length of a
// session (so a second process, or a second port naming the same device, is kept out), and
// every bus operation fails with "DS2480B adapter not available in this build", which makes
// TMSetup report the port unusable. The line protocol goes here: reset (0xC1/0xC5), single
// bits with the strong pull-up flag, and the fast paths BusMasterCapabilities names (data
// mode for whole bytes, the search accelerator for triplets).
#pragma once

#include "core/BusMaster.h"

#include <string>

namespace tmex {

class Ds2480bAdapter final : public BusMaster {
public:
    explicit Ds2480bAdapter(std::string device);
    ~Ds2480bAdapter() override;

    std::string name() const override { return "ds2480b:" + device_; }
    bool open() override;
    void close() override;
    ResetResult reset() override;
    std::optional<bool> touchBit(bool bit, bool strongPullupAfter) override;
    bool setStrongPullup(bool on) override;

private:
    std::string device_;
    int fd_ = -1;
};

} // namespace tmex
