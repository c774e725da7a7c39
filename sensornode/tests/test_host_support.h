// A real host kernel for the sensor instance tests: headless, on a data folder of its own that
// goes away with it, with the plug-ins of this build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "HostKernel.h"
#include "ZULPtr.h"

class TTestHost {
public:
    TTestHost();
    ~TTestHost(); // shuts the host down: every instance is released and saves its settings
    TTestHost(const TTestHost&) = delete;
    TTestHost& operator=(const TTestHost&) = delete;

    zulhost::HostKernel* operator->() { return host_.get(); }
    IZULKernel* Kernel() { return host_->kernel(); }

    // A new instance of `module` under `parent` (0: none); fails the test when the host refuses.
    uint16_t AddInstance(const ZULGUID& module, const std::string& name, uint16_t parent = 0);
    // The interface of a live instance, or empty.
    ZULPtr<IZULModule> ModuleOf(uint16_t id);
    // The value of a float variable; `missing` when it cannot be read.
    float Variable(const std::string& identifier, float missing = -1000.0f);

private:
    std::filesystem::path dataFolder_;
    std::unique_ptr<zulhost::HostKernel> host_;
};
