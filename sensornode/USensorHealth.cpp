#include "USensorHealth.h"

#include <cstdlib>

#include "ZULHeap.h"

namespace {

const char* const kHealthPath[] = {TSensorHealth::kPath};
constexpr int32_t kHealthPathHigh = 0;

} // namespace

TSensorHealth::TChange TSensorHealth::Record(const TReadingReport& Report, double Now)
{
    CrcErrors += static_cast<int32_t>(Report.CrcErrors);
    Retries += static_cast<int32_t>(Report.Retries);
    if (Report.Good()) {
        LastGood = Now;
        ++Readings;
        const bool wasFailing = FFailingCause != TReadingCause::None;
        Failures = 0;
        FFailingCause = TReadingCause::None;
        return wasFailing ? TChange::Recovered : TChange::Steady;
    }
    ++Failures;
    LastCause = Report.Text();
    LastFailure = Now;
    const TReadingCause before = FFailingCause;
    FFailingCause = Report.Cause;
    if (before == TReadingCause::None) return TChange::StartedFailing;
    return before == Report.Cause ? TChange::Steady : TChange::CauseChanged;
}

void TSensorHealth::Load(IZULSettings* Settings, uint16_t Instance)
{
    if (!Settings) return;
    auto readInteger = [&](const char* key, int32_t& figure) {
        int32_t value = 0;
        if (ZULSucceeded(Settings->ReadInteger(Instance, kHealthPath, kHealthPathHigh, key, &value))) figure = value;
    };
    auto readDateTime = [&](const char* key, double& when) {
        double value = 0;
        if (ZULSucceeded(Settings->ReadDateTime(Instance, kHealthPath, kHealthPathHigh, key, &value))) when = value;
    };
    readDateTime("LastGood", LastGood);
    readInteger("Failures", Failures);
    readInteger("Readings", Readings);
    readInteger("CrcErrors", CrcErrors);
    readInteger("Retries", Retries);
    ZULHeapPtr<char> cause;
    if (ZULSucceeded(Settings->ReadString(Instance, kHealthPath, kHealthPathHigh, "LastCause", cause.put())) && cause)
        LastCause = cause.get();
    readDateTime("LastFailure", LastFailure);
}

void TSensorHealth::Save(IZULSettings* Settings, uint16_t Instance) const
{
    if (!Settings) return;
    if (LastGood != 0) Settings->WriteDateTime(Instance, kHealthPath, kHealthPathHigh, "LastGood", LastGood);
    Settings->WriteInteger(Instance, kHealthPath, kHealthPathHigh, "Failures", Failures);
    Settings->WriteInteger(Instance, kHealthPath, kHealthPathHigh, "Readings", Readings);
    Settings->WriteInteger(Instance, kHealthPath, kHealthPathHigh, "CrcErrors", CrcErrors);
    Settings->WriteInteger(Instance, kHealthPath, kHealthPathHigh, "Retries", Retries);
    Settings->WriteString(Instance, kHealthPath, kHealthPathHigh, "LastCause", LastCause.c_str());
    if (LastFailure != 0) Settings->WriteDateTime(Instance, kHealthPath, kHealthPathHigh, "LastFailure", LastFailure);
}
