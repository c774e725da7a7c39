// What the host's tests share: the test plug-ins reached through their side door, and the shared
// test host over them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostKernel.h"
#include "TempFolder.h"
#include "TestHost.h"
#include "TestPluginApi.h"

namespace zulhost::test {

using zultest::TempFolder;

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::string testPluginFolder();

// A store command, as `zulkernel COMMAND ARGS...` on `dataFolder` with the test plug-ins:
// its exit code and what it wrote.
struct CliResult {
    int code;
    std::string out, err;
};
CliResult runCli(const std::string& dataFolder, const std::vector<std::string>& words);

// Makes `file` a store whose instances and tables open as ever but whose last page (the
// settings' b-tree) is overwritten: a damage only a check of the whole file finds.
void makeStoreDamagedInside(const std::string& file);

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

// What a sensor instance declares about itself (Declarations.h): a DS18B20 with its ROM id, its
// bus and one temperature variable, written through `write` (path, key, value).
struct SensorDeclaration {
    std::string rom;
    uint16_t bus = 0;
    std::string variable; // "": none declared
    int period = 300;     // seconds
};
using SettingWriter = std::function<bool(const std::string& path, const std::string& key, const SettingValue& value)>;
void declareSensor(const SettingWriter& write, const SensorDeclaration& sensor);
// Writers straight into the store, and through the settings service (whose listeners hear it).
SettingWriter storeWriter(HostStore& store, uint16_t instance);
SettingWriter serviceWriter(IZULSettings* settings, uint16_t instance);

// A child process's exit code for a test that cannot run here.
constexpr int kSkipped = 77;
// Enters a mount namespace of its own: directly as root, else through a user namespace.
bool enterMountNamespace();
// Runs `body` in a child process, on a fresh tmpfs of `bytes` bytes mounted at the folder it is
// given; the test fails when the child's checks fail, and is skipped when no mount is allowed.
void onSmallDisk(size_t bytes, const std::function<void(const std::string&)>& body);
// Fills the file system of `folder` to the last byte (a file "filler" in it).
void fillDisk(const std::string& folder);

KernelConfig testConfig(const std::string& dataFolder, bool headless = false);

// A started kernel over the test plug-ins, with its window side on and a data folder of its own.
class KernelFixture : public ::testing::Test {
protected:
    void TearDown() override { stopKernel(); }
    void stopKernel() { host_.Stop(); } // drops the service references, then shuts the kernel down
    void restart() { host_.Restart(); } // a new kernel on the same data folder
    uint16_t create(const ZULGUID& module, const std::string& name = {}, uint16_t parent = 0)
    {
        return host_.AddInstance(module, name, parent);
    }
    IZULInstanceControl* control() { return host_.InstanceControl(); }
    IZULSettings* settings() { return host_.Settings(); }
    IZULVariableManager* variables() { return host_.Variables(); }

    TestPlugins plugins_; // loaded before the kernel loads them too
    zultest::TestHost host_{{.pluginFolder = testPluginFolder(), .headless = false}};
};

} // namespace zulhost::test
