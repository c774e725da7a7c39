#include "test_page_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include <cstdlib>
#include <stdexcept>

#include "UZULTypes.h"

namespace {

std::filesystem::path NewDataFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sensorpage-host-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    return pattern;
}

const char* const kPath[] = {"Settings"};

} // namespace

TPageHost::TPageHost() : dataFolder_(NewDataFolder())
{
    zulhost::KernelConfig config;
    config.dataFolder = dataFolder_.string();
    config.pluginFolder = std::getenv("ZUL_PLUGIN_DIR");
    config.headless = false; // the selector's dialog is asked, through HostDialogs
    config.logToStandardError = false;
    host_ = std::make_unique<zulhost::HostKernel>(config);
    host_->log().addListener([this](const std::string& line) {
        std::lock_guard lock(logMutex_);
        log_.push_back(line);
    });
    host_->start();
}

TPageHost::~TPageHost()
{
    host_->shutdown();
    host_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dataFolder_, ignored);
}

uint16_t TPageHost::AddInstance(const ZULGUID& module, const std::string& name, uint16_t parent)
{
    TZULModuleInstance* record = nullptr;
    std::string error;
    EXPECT_EQ(host_->createInstance(module, name, parent, &record, &error), ZUL_OK) << error;
    return record ? record->InstanceID : 0;
}

ZULPtr<IZULOneWire> TPageHost::OneWire(uint16_t id)
{
    auto control = ZULPtr<IZULInstanceControl>::query(host_->kernel(), IID_IZULInstanceControl);
    TZULModuleInstance* record = nullptr;
    if (!control || ZULFailed(control->GetInstance(id, &record)) || !record) return {};
    return ZULPtr<IZULOneWire>::query(record->Module, IID_IZULOneWire);
}

void TPageHost::Configure(uint16_t id, const TSetup& setup)
{
    auto oneWire = OneWire(id);
    ASSERT_TRUE(oneWire);
    TOneWireConfig config{};
    oneWire->GetConfiguration(&config);
    config.DeviceFamily = setup.Family;
    ZULSetShortString(config.DeviceID, setup.DeviceID.c_str());
    config.Interval = setup.Interval;
    for (int slot = 1; slot <= 4; ++slot)
        if (const char* text = setup.Variables[slot - 1]) AssignText(ConfigVariable(config, slot), text);
    oneWire->SetConfiguration(config);
}

TOneWireConfig TPageHost::Config(uint16_t id)
{
    TOneWireConfig config{};
    if (auto oneWire = OneWire(id)) oneWire->GetConfiguration(&config);
    return config;
}

std::optional<std::string> TPageHost::StoredText(uint16_t id, const char* key)
{
    auto settings = ZULPtr<IZULSettings>::query(host_->kernel(), IID_IZULSettings);
    char* text = nullptr;
    if (!settings || ZULFailed(settings->ReadString(id, kPath, 0, key, &text)) || !text) return std::nullopt;
    std::string value(text);
    std::free(text);
    return value;
}

QWidget* TPageHost::ShowPage(uint16_t id)
{
    EXPECT_EQ(host_->showPropertyPage(id), ZUL_OK);
    QApplication::processEvents();
    const auto pages = VisibleWindows(QStringLiteral("frmPropertyPage"));
    EXPECT_EQ(pages.size(), 1u);
    return pages.size() == 1 ? pages.front() : nullptr;
}

float TPageHost::Variable(const std::string& identifier, float missing)
{
    auto variables = ZULPtr<IZULVariableManager>::query(host_->kernel(), IID_IZULVariableManager);
    float value = missing;
    if (variables) variables->GetVariableFloat(identifier.c_str(), &value);
    return value;
}

std::vector<std::string> TPageHost::LogOf(const std::string& sender)
{
    std::lock_guard lock(logMutex_);
    std::vector<std::string> lines;
    const std::string tag = "[" + sender + "] ";
    for (const std::string& line : log_)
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

TDialogWatcher::TDialogWatcher()
{
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

TDialogWatcher::~TDialogWatcher() { timer_.stop(); }

void TDialogWatcher::Poll()
{
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
        boxes_.push_back({box->icon(), box->text()});
        const auto buttons = box->buttons();
        if (!buttons.isEmpty()) buttons.front()->click();
        else box->done(0);
        return;
    }
    const auto forms = VisibleWindows(QStringLiteral("frmNewDevice"));
    if (forms.empty()) {
        seenForm_.clear();
        return;
    }
    // The detection waits for the bus once the page has disabled itself.
    bool pageDisabled = false;
    for (QWidget* page : VisibleWindows(QStringLiteral("frmPropertyPage"))) pageDisabled |= !page->isEnabled();
    if (!pageDisabled || seenForm_ == forms.front()) return;
    seenForm_ = forms.front();
    ++DetectionWaits;
    if (onDetectionForm) onDetectionForm(forms.front());
}

bool SaveScreenshot(QWidget* widget, const std::string& fileName)
{
    const std::filesystem::path folder = SENSORPAGE_SCREENSHOT_DIR;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return widget && widget->grab().save(QString::fromStdString((folder / fileName).string()), "PNG");
}
