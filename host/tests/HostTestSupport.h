// What the host's tests share: a temporary data folder, the test plug-ins reached through their
// side door, and a kernel over both.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostKernel.h"
#include "TestPluginApi.h"

namespace zulhost::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::string testPluginFolder();

// The test plug-ins, loaded by the test itself so that they stay loaded (and keep their
// recorders) across kernels; the kernel's dlopen then yields the same libraries.
class TestPlugins {
public:
    TestPlugins();
    ~TestPlugins();

    TestPluginApi& io() { return *io_; }
    TestPluginApi& splitter() { return *splitter_; }
    TestPluginApi& device() { return *device_; }

    // Every event of the three libraries, in order.
    std::vector<TestEvent> events() const;
    std::vector<TestEvent> events(const std::string& what) const;
    void clear();
    // IDs that received a message, in delivery order.
    std::vector<uint16_t> receivers() const;

private:
    void* handles_[3] = {};
    TestPluginApi* io_ = nullptr;
    TestPluginApi* splitter_ = nullptr;
    TestPluginApi* device_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<TestEvent> events_;
};

KernelConfig testConfig(const std::string& dataFolder, bool headless = false);

// A started kernel over the test plug-ins, with a data folder of its own.
class KernelFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void stopKernel(); // drops the service references, then shuts the kernel down
    void restart();    // shuts the kernel down and starts a new one on the same data folder
    uint16_t create(const ZULGUID& module, const std::string& name = {}, uint16_t parent = 0);
    IZULInstanceControl* control();
    IZULSettings* settings();
    IZULVariableManager* variables();

    TempFolder folder_;
    TestPlugins plugins_;
    std::unique_ptr<HostKernel> kernel_;
    ZULPtr<IZULInstanceControl> control_;
    ZULPtr<IZULSettings> settings_;
    ZULPtr<IZULVariableManager> variables_;
};

} // namespace zulhost::test
