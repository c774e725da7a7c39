#include "USensorAlarm.h"

#include <charconv>
#include <cmath>

#include "ZULHeap.h"

namespace {

const char* const kAlarmPath[] = {"Declared", "Alarm"};
constexpr int32_t kAlarmPathHigh = 1;

} // namespace

std::optional<int> TSensorAlarm::ParseThreshold(const std::string& Text, bool& Valid)
{
    Valid = true;
    if (Text.empty()) return std::nullopt;
    int value = 0;
    const char* end = Text.data() + Text.size();
    const auto [at, error] = std::from_chars(Text.data(), end, value);
    if (error != std::errc() || at != end || value < kMin || value > kMax) {
        Valid = false;
        return std::nullopt;
    }
    return value;
}

std::string TSensorAlarm::ThresholdText(const std::optional<int>& Threshold)
{
    return Threshold ? std::to_string(*Threshold) : std::string();
}

TSensorAlarm::TState TSensorAlarm::Wanted(double Reading) const
{
    // As a DS18B20 judges: its whole degrees (rounded down) at or above TH, at or below TL.
    const double whole = std::floor(Reading);
    if (High && whole >= *High) return TState::High;
    if (Low && whole <= *Low) return TState::Low;
    return TState::None;
}

TSensorAlarm::TChange TSensorAlarm::Judge(double Reading, double Now)
{
    TChange change;
    const TState wanted = Wanted(Reading);
    if (wanted == State) return change;
    if (State != TState::None) {
        change.Ended = true;
        change.EndedState = State;
        change.EndedSince = Since;
    }
    State = wanted;
    Value = wanted == TState::None ? 0 : Reading;
    Since = wanted == TState::None ? 0 : Now;
    change.Began = wanted != TState::None;
    return change;
}

const char* TSensorAlarm::StateText(TState State)
{
    switch (State) {
    case TState::High: return "high";
    case TState::Low: return "low";
    case TState::None: break;
    }
    return "none";
}

void TSensorAlarm::Load(IZULSettings* Settings, uint16_t Instance)
{
    if (!Settings) return;
    ZULHeapPtr<char> text;
    const bool read = ZULSucceeded(Settings->ReadString(Instance, kAlarmPath, kAlarmPathHigh, "State", text.put())) && text;
    const std::string state = read ? text.get() : "";
    double value = 0, since = 0;
    if ((state != "high" && state != "low") ||
        ZULFailed(Settings->ReadFloat(Instance, kAlarmPath, kAlarmPathHigh, "Value", &value)) ||
        ZULFailed(Settings->ReadDateTime(Instance, kAlarmPath, kAlarmPathHigh, "Since", &since)))
        return;
    State = state == "high" ? TState::High : TState::Low;
    Value = value;
    Since = since;
}

void TSensorAlarm::Save(IZULSettings* Settings, uint16_t Instance) const
{
    if (!Settings) return;
    // A sensor without thresholds declares no alarm at all.
    if (!High && !Low && State == TState::None) {
        Settings->DeletePath(Instance, kAlarmPath, kAlarmPathHigh);
        return;
    }
    if (State != TState::None) {
        Settings->WriteFloat(Instance, kAlarmPath, kAlarmPathHigh, "Value", Value);
        Settings->WriteDateTime(Instance, kAlarmPath, kAlarmPathHigh, "Since", Since);
    } else {
        Settings->DeleteKey(Instance, kAlarmPath, kAlarmPathHigh, "Value");
        Settings->DeleteKey(Instance, kAlarmPath, kAlarmPathHigh, "Since");
    }
    Settings->WriteString(Instance, kAlarmPath, kAlarmPathHigh, "State", StateText());
}
