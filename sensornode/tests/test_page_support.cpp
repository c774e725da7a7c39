/*
 * Reads and writes a sensor's configuration through its own interface, and answers dialogs from a
 * 10 ms timer. The timer fires only while events are processed, so it can act inside a click that
 * has not returned yet.
 */
#include "test_page_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include <filesystem>

#include "UZULTypes.h"

void TPageHost::Configure(uint16_t id, const TSetup& setup)
{
    auto oneWire = OneWire(id);
    ASSERT_TRUE(oneWire);
    TOneWireConfig config{};
    // Read first, so fields the setup doesn't carry are written back unchanged.
    oneWire->GetConfiguration(&config);
    config.DeviceFamily = setup.Family;
    ZULSetShortString(config.DeviceID, setup.DeviceID.c_str());
    config.Interval = setup.Interval;
    // Slot 1 takes Variables[0]; null keeps the old text, while "" replaces it.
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

TDialogWatcher::TDialogWatcher()
{
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

TDialogWatcher::~TDialogWatcher() { timer_.stop(); }

void TDialogWatcher::Poll()
{
    // A modal box goes first and ends this poll; forms wait for a later tick.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
        boxes_.push_back({box->icon(), box->text()});
        const auto buttons = box->buttons();
        if (!buttons.isEmpty()) buttons.front()->click();
        else box->done(0);
        return;
    }
    const auto forms = VisibleWindows(QStringLiteral("frmNewDevice"));
    if (forms.empty()) {
        // Forgetting the form lets the same widget count again when reshown.
        seenForm_.clear();
        return;
    }
    // The detection waits for the bus once the page has disabled itself.
    bool pageDisabled = false;
    for (QWidget* page : VisibleWindows(QStringLiteral("frmPropertyPage"))) pageDisabled |= !page->isEnabled();
    if (!pageDisabled || seenForm_ == forms.front()) return;
    // Marked before the callback, which may process events and re-enter Poll; otherwise one wait
    // could count twice.
    seenForm_ = forms.front();
    ++DetectionWaits;
    if (onDetectionForm) onDetectionForm(forms.front());
}

bool SaveScreenshot(QWidget* widget, const std::string& fileName)
{
    const std::filesystem::path folder = SENSORPAGE_SCREENSHOT_DIR;
    std::error_code error;
    // A folder error doesn't throw; a failed save returns false.
    std::filesystem::create_directories(folder, error);
    return widget && widget->grab().save(QString::fromStdString((folder / fileName).string()), "PNG");
}
