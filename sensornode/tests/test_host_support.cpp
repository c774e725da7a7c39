/*
 * Runs one started host kernel per object on a temporary data folder made for it, and gives tests
 * short ways to create instances, reach their modules and read float variables. Construction makes
 * the folder before the kernel starts, and destruction takes both down in reverse order.
 */
#include "test_host_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

std::filesystem::path NewDataFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sensornode-host-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so the string afterwards
    // holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    return pattern;
}

} // namespace

TTestHost::TTestHost() : dataFolder_(NewDataFolder())
{
    zulhost::KernelConfig config;
    config.dataFolder = dataFolder_.string();
    config.pluginFolder = std::getenv("ZUL_PLUGIN_DIR");
    config.headless = true;
    config.logToStandardError = false;
    host_ = std::make_unique<zulhost::HostKernel>(config);
    host_->start();
}

TTestHost::~TTestHost()
{
    host_->shutdown();
    host_.reset();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dataFolder_, ignored);
}

uint16_t TTestHost::AddInstance(const ZULGUID& module, const std::string& name, uint16_t parent)
{
    TZULModuleInstance* record = nullptr;
    std::string error;
    EXPECT_EQ(host_->createInstance(module, name, parent, &record, &error), ZUL_OK) << error;
    return record ? record->InstanceID : 0;
}

ZULPtr<IZULModule> TTestHost::ModuleOf(uint16_t id)
{
    auto control = ZULPtr<IZULInstanceControl>::query(Kernel(), IID_IZULInstanceControl);
    TZULModuleInstance* record = nullptr;
    if (!control || ZULFailed(control->GetInstance(id, &record)) || !record) return {};
    return ZULPtr<IZULModule>::share(record->Module);
}

float TTestHost::Variable(const std::string& identifier, float missing)
{
    auto variables = ZULPtr<IZULVariableManager>::query(Kernel(), IID_IZULVariableManager);
    // Stays the result when the service is absent.
    float value = missing;
    if (variables) variables->GetVariableFloat(identifier.c_str(), &value);
    return value;
}
