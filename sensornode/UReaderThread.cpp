#include "UReaderThread.h"

#include <stdexcept>

#include "UOneWireReader.h"

TReaderThread::TReaderThread(const TOneWireConfig& Config, IZULVariableManager* Variables, TReadOptions Options)
    : FConfig(Config), FVariables(ZULPtr<IZULVariableManager>::share(Variables)), FOptions(Options)
{
    try {
        if (Config.Variable1) FVariable1.emplace(Config.Variable1);
        FConfig.Variable1 = FVariable1 ? FVariable1->data() : nullptr;
        FConfig.Variable2 = FConfig.Variable3 = FConfig.Variable4 = nullptr;
        FThread = std::thread(&TReaderThread::Execute, this);
    } catch (...) {
        // No reading will run: report it as a failed one, already finished.
        FSuccess.store(false, std::memory_order_release);
        FRunning.store(false, std::memory_order_release);
    }
}

TReaderThread::~TReaderThread()
{
    if (FThread.joinable()) FThread.join();
}

void TReaderThread::Read(const TOneWireFamily& Family)
{
    TOneWireReader reader(Family);
    if (!reader.OpenPort()) return;
    float value = 0;
    if (!reader.ReadTemperature(ShortStringText(FConfig.DeviceID), value, FOptions, FReport)) return;
    // A null Variable1 means the reading is dropped; an empty one is still a name to store under.
    // The host's answer changes nothing: the next reading comes with the next grant.
    if (!FConfig.Variable1) return;
    if (!FVariables) throw std::logic_error("reader thread without a variable service");
    FVariables->SetVariableFloat(FConfig.Variable1, value);
}

void TReaderThread::Execute() noexcept
{
    try {
        // A family the table does not read is not read: no reader, no driver call.
        const TOneWireFamily* family = FindOneWireFamily(FConfig.DeviceFamily);
        if (family && family->Readable()) Read(*family);
    } catch (...) {
        FSuccess.store(false, std::memory_order_release);
    }
    // The very last action: once the owner sees Running false, every effect of the body,
    // Success and the variable store included, is visible to it.
    FRunning.store(false, std::memory_order_release);
}
