// A real host kernel for the tests of the host and the plug-ins: started on a temporary data
// folder of its own that goes away with it, with a chosen plug-in folder, headless or with its
// window side on (then the variable selector asks its dialog seam), capturing every log line.
// The kernel can be stopped and started again on the same data folder. [UI thread]
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "HostKernel.h"
#include "TempFolder.h"
#include "ZULPtr.h"

namespace zultest {

struct TestHostSetup {
    std::string pluginFolder; // empty: the plug-in folder of this build (ZUL_PLUGIN_DIR)
    bool headless = true;
    bool logToStandardError = false; // HOST_TEST_LOG in the environment turns it on as well
    bool start = true;               // false: the kernel is made but not started
};

class TestHost {
public:
    explicit TestHost(TestHostSetup setup = {});
    ~TestHost(); // shuts the kernel down: every instance is released and saves its settings
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    zulhost::HostKernel& Host() { return *kernel_; }
    zulhost::HostKernel* operator->() { return kernel_.get(); }
    IZULKernel* Kernel() { return kernel_->kernel(); }
    const TempFolder& DataFolder() const { return folder_; }
    zulhost::KernelConfig Config() const;

    // Drops the service references, shuts the kernel down and destroys it; the data folder stays.
    void Stop();
    // A new kernel on the same data folder, started (after Stop, or instead of the running one).
    void Restart();

    // A new instance of `module` under `parent` (0: none); fails the test when the host refuses.
    uint16_t AddInstance(const ZULGUID& module, const std::string& name = {}, uint16_t parent = 0);
    // An interface of a live instance, or empty.
    ZULPtr<IZULModule> ModuleOf(uint16_t id);
    template <class Interface>
    ZULPtr<Interface> InterfaceOf(uint16_t id, const ZULGUID& iid)
    {
        const ZULPtr<IZULModule> module = ModuleOf(id);
        return ZULPtr<Interface>::query(module.get(), iid);
    }

    // The kernel's services, queried once and held until Stop (not counted for the caller).
    IZULSettings* Settings();
    IZULInstanceControl* InstanceControl();
    IZULVariableManager* Variables();

    // The value of a float variable; `missing` when it cannot be read.
    float Variable(const std::string& identifier, float missing = -1000.0f);
    // A stored text setting of an instance (path "Settings"); nothing when it cannot be read.
    std::optional<std::string> StoredText(uint16_t id, const char* key);

    // Shows the instance's page as the host's "Configure..." does and returns it: the only
    // visible configuration page.
    QWidget* ShowPage(uint16_t id);

    // Every log line since the host was made, across restarts, and the messages of one sender
    // ("OneWire #5"), without the part before "[sender] ". [any thread]
    std::vector<std::string> LogLines() const;
    std::vector<std::string> LogOf(const std::string& sender) const;

private:
    void Make();

    TestHostSetup setup_;
    TempFolder folder_;
    std::unique_ptr<zulhost::HostKernel> kernel_;
    ZULPtr<IZULSettings> settings_;
    ZULPtr<IZULInstanceControl> control_;
    ZULPtr<IZULVariableManager> variables_;
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
};

// The visible top-level windows with this object name.
std::vector<QWidget*> VisibleWindows(const QString& objectName);

} // namespace zultest
