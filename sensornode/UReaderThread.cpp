#include "UReaderThread.h"

#include <stdexcept>

#include "OneWireRomText.h"
#include "UOneWireReader.h"

TReaderThread::TReaderThread(const TOneWireConfig& Config, IZULVariableManager* Variables, TReadOptions Options,
                             std::string Port, std::function<void()> Done)
    : FConfig(Config), FPort(std::move(Port)), FVariables(ZULPtr<IZULVariableManager>::share(Variables)),
      FOptions(Options), FDone(std::move(Done))
{
    try {
        for (int slot = 1; slot <= 4; ++slot) {
            std::optional<std::string>& text = FVariableTexts[slot - 1];
            if (const char* variable = ConfigVariable(FConfig, slot)) text.emplace(variable); // still the caller's
            ConfigVariable(FConfig, slot) = text ? text->data() : nullptr;
        }
        FThread = std::thread(&TReaderThread::Execute, this);
    } catch (...) {
        // No reading will run: report it as a failed one, already finished.
        FSuccess.store(false, std::memory_order_release);
        FRunning.store(false, std::memory_order_release);
        if (FDone) FDone();
    }
}

TReaderThread::~TReaderThread() { Join(); }

void TReaderThread::Join()
{
    if (FThread.joinable()) FThread.join();
}

bool TReaderThread::ConfigurationReadable(const TOneWireFamily*& Family)
{
    const std::string_view rom = ShortStringText(FConfig.DeviceID);
    Family = FindOneWireFamily(FConfig.DeviceFamily);
    if (!Family || !Family->Readable()) {
        FReport = ReadingFailure(TReadingCause::UnsupportedFamily, "family 0x" + RomByteText(FConfig.DeviceFamily));
        return false;
    }
    if (rom.empty()) {
        FReport = ReadingFailure(TReadingCause::BadRomText, "no device configured");
        return false;
    }
    if (!IsRomText(rom)) {
        FReport = ReadingFailure(TReadingCause::BadRomText, "'" + std::string(rom) + "' is not 16 hexadecimal digits");
        return false;
    }
    return true;
}

void TReaderThread::Read(const TOneWireFamily& Family)
{
    TOneWireReader reader(Family);
    if (!reader.OpenPort(FPort)) {
        FReport = ReadingFailure(reader.LastFault().Cause, reader.LastFault().Detail);
        return;
    }
    float value = 0;
    const bool read = reader.ReadTemperature(ShortStringText(FConfig.DeviceID), value, FOptions, FFound);
    FReport = reader.Report();
    FModel = read ? Family.Model(reader.Scratchpad()) : Family.Model();
    if (!read) return;
    FValue = value;
    // A null Variable1 means the reading is dropped; an empty one is still a name to store under.
    if (!FConfig.Variable1) {
        FReport.Cause = TReadingCause::NoVariable;
        FReport.Detail = "no variable chosen for the reading";
        return;
    }
    if (!FVariables) throw std::logic_error("reader thread without a variable service");
    // A host that refuses the value (no such variable, another type) leaves it unstored.
    if (ZULFailed(FVariables->SetVariableFloat(FConfig.Variable1, value))) {
        FReport.Cause = TReadingCause::NoVariable;
        FReport.Detail = "the host has no float variable '" + std::string(FConfig.Variable1) + "'";
        return;
    }
    StoreOtherSlots(Family, reader.Scratchpad());
}

void TReaderThread::StoreOtherSlots(const TOneWireFamily& Family, const TScratchpad& Scratchpad)
{
    const auto slots = Family.VariableSlots();
    for (size_t slot = 1; slot < slots.size() && slot < 4; ++slot) {
        const char* variable = ConfigVariable(FConfig, static_cast<int>(slot) + 1);
        float value = 0;
        if (!variable || !*variable || !slots[slot].Value || !slots[slot].Value(Scratchpad, value)) continue;
        // The temperature is the reading; a host that refuses a further value leaves it unstored.
        FVariables->SetVariableFloat(variable, value);
    }
}

void TReaderThread::Execute() noexcept
{
    try {
        // A family the table does not read is not read: no reader, no driver call. Neither is a
        // ROM id text that names no device.
        const TOneWireFamily* family = nullptr;
        if (ConfigurationReadable(family)) Read(*family);
    } catch (...) {
        FSuccess.store(false, std::memory_order_release);
    }
    // Once the owner sees Running false, every effect of the body, Success and the variable store
    // included, is visible to it.
    FRunning.store(false, std::memory_order_release);
    // The very last action; the owner joins the thread before it lets the object go.
    if (FDone) FDone();
}
