#include "USensorHealth.h"

#include <cstdlib>

#include "ZULHeap.h"

namespace {

// The declared health (docs/declarations.md); stores made before it kept the keys under "Health".
const char* const kHealthPath[] = {"Declared", "Health"};
constexpr int32_t kHealthPathHigh = 1;
const char* const kOldHealthPath[] = {"Health"};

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

const char* TSensorHealth::State() const
{
    if (Failures > 0) return "failing";
    return LastGood != 0 ? "ok" : "never read";
}

void TSensorHealth::Load(IZULSettings* Settings, uint16_t Instance)
{
    if (!Settings) return;
    const bool old = ZULFailed(Settings->KeyExists(Instance, kHealthPath, kHealthPathHigh, "State")) &&
                     ZULSucceeded(Settings->KeyExists(Instance, kOldHealthPath, 0, "Readings"));
    const char* const* path = old ? kOldHealthPath : kHealthPath;
    const int32_t high = old ? 0 : kHealthPathHigh;
    FOldPath = old;
    auto readInteger = [&](const char* key, int32_t& figure) {
        int32_t value = 0;
        if (ZULSucceeded(Settings->ReadInteger(Instance, path, high, key, &value))) figure = value;
    };
    auto readDateTime = [&](const char* key, double& when) {
        double value = 0;
        if (ZULSucceeded(Settings->ReadDateTime(Instance, path, high, key, &value))) when = value;
    };
    readDateTime("LastGood", LastGood);
    readInteger("Failures", Failures);
    readInteger("Readings", Readings);
    readInteger("CrcErrors", CrcErrors);
    readInteger("Retries", Retries);
    ZULHeapPtr<char> cause;
    if (ZULSucceeded(Settings->ReadString(Instance, path, high, "LastCause", cause.put())) && cause)
        LastCause = cause.get();
    readDateTime("LastFailure", LastFailure);
}

void TSensorHealth::Save(IZULSettings* Settings, uint16_t Instance)
{
    if (!Settings) return;
    if (FOldPath) Settings->DeletePath(Instance, kOldHealthPath, 0);
    FOldPath = false;
    // The state last: a reader told of it finds the figures that go with it.
    if (LastGood != 0) Settings->WriteDateTime(Instance, kHealthPath, kHealthPathHigh, "LastGood", LastGood);
    Settings->WriteInteger(Instance, kHealthPath, kHealthPathHigh, "Failures", Failures);
    Settings->WriteInteger(Instance, kHealthPath, kHealthPathHigh, "Readings", Readings);
    Settings->WriteInteger(Instance, kHealthPath, kHealthPathHigh, "CrcErrors", CrcErrors);
    Settings->WriteInteger(Instance, kHealthPath, kHealthPathHigh, "Retries", Retries);
    Settings->WriteString(Instance, kHealthPath, kHealthPathHigh, "LastCause", LastCause.c_str());
    if (LastFailure != 0) Settings->WriteDateTime(Instance, kHealthPath, kHealthPathHigh, "LastFailure", LastFailure);
    Settings->WriteString(Instance, kHealthPath, kHealthPathHigh, "State", State());
}
