#include "TestHost.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "PickList.h"
#include "ZULHeap.h"

namespace zultest {
namespace {

std::string BuildPluginFolder()
{
    const char* folder = std::getenv("ZUL_PLUGIN_DIR");
    return folder ? folder : "";
}

} // namespace

TestHost::TestHost(TestHostSetup setup) : setup_(std::move(setup)), folder_("zul-host")
{
    if (setup_.pluginFolder.empty()) setup_.pluginFolder = BuildPluginFolder();
    Make();
    if (setup_.start) kernel_->start();
}

TestHost::~TestHost() { Stop(); }

zulhost::KernelConfig TestHost::Config() const
{
    zulhost::KernelConfig config;
    config.dataFolder = folder_.path();
    config.pluginFolder = setup_.pluginFolder;
    config.headless = setup_.headless;
    config.logToStandardError = setup_.logToStandardError || std::getenv("HOST_TEST_LOG") != nullptr;
    return config;
}

void TestHost::Make()
{
    kernel_ = std::make_unique<zulhost::HostKernel>(Config());
    zulhost::addPickList(*kernel_);
    kernel_->log().addListener([this](const std::string& line) {
        std::lock_guard lock(logMutex_);
        log_.push_back(line);
    });
}

void TestHost::Stop()
{
    settings_.reset();
    control_.reset();
    variables_.reset();
    if (!kernel_) return;
    kernel_->shutdown();
    kernel_.reset();
}

void TestHost::Restart()
{
    Stop();
    Make();
    kernel_->start();
}

uint16_t TestHost::AddInstance(const ZULGUID& module, const std::string& name, uint16_t parent)
{
    TZULModuleInstance* record = nullptr;
    std::string error;
    EXPECT_EQ(kernel_->createInstance(module, name, parent, &record, &error), ZUL_OK) << error;
    return record ? record->InstanceID : 0;
}

ZULPtr<IZULModule> TestHost::ModuleOf(uint16_t id)
{
    IZULInstanceControl* control = InstanceControl();
    TZULModuleInstance* record = nullptr;
    if (!control || ZULFailed(control->GetInstance(id, &record)) || !record) return {};
    return ZULPtr<IZULModule>::share(record->Module);
}

IZULSettings* TestHost::Settings()
{
    if (!settings_) settings_ = ZULPtr<IZULSettings>::query(Kernel(), IID_IZULSettings);
    return settings_.get();
}

IZULInstanceControl* TestHost::InstanceControl()
{
    if (!control_) control_ = ZULPtr<IZULInstanceControl>::query(Kernel(), IID_IZULInstanceControl);
    return control_.get();
}

IZULVariableManager* TestHost::Variables()
{
    if (!variables_) variables_ = ZULPtr<IZULVariableManager>::query(Kernel(), IID_IZULVariableManager);
    return variables_.get();
}

float TestHost::Variable(const std::string& identifier, float missing)
{
    float value = missing;
    if (IZULVariableManager* variables = Variables()) variables->GetVariableFloat(identifier.c_str(), &value);
    return value;
}

std::optional<std::string> TestHost::StoredText(uint16_t id, const char* key)
{
    static const char* const kPath[] = {"Settings"};
    IZULSettings* settings = Settings();
    ZULHeapPtr<char> text;
    if (!settings || ZULFailed(settings->ReadString(id, kPath, 0, key, text.put())) || !text) return std::nullopt;
    return std::string(text.get());
}

QWidget* TestHost::ShowPage(uint16_t id)
{
    EXPECT_EQ(kernel_->showPropertyPage(id), ZUL_OK);
    QApplication::processEvents();
    const auto pages = VisibleWindows(QStringLiteral("frmPropertyPage"));
    EXPECT_EQ(pages.size(), 1u);
    return pages.size() == 1 ? pages.front() : nullptr;
}

std::vector<std::string> TestHost::LogLines() const
{
    std::lock_guard lock(logMutex_);
    return log_;
}

std::vector<std::string> TestHost::LogOf(const std::string& sender) const
{
    std::vector<std::string> lines;
    const std::string tag = "[" + sender + "] ";
    for (const std::string& line : LogLines())
        if (auto at = line.find(tag); at != std::string::npos) lines.push_back(line.substr(at + tag.size()));
    return lines;
}

std::vector<QWidget*> VisibleWindows(const QString& objectName)
{
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible()) found.push_back(w);
    return found;
}

} // namespace zultest
