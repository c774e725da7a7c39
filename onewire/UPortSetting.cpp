#include "UPortSetting.h"

#include "ZULHeap.h"

namespace {
const char* const kSettingsPath[] = {"Settings"};
constexpr int32_t kSettingsPathHigh = 0;

std::string Trimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}
} // namespace

std::string ReadPortSetting(IZULSettings* settings, uint16_t arbiterID)
{
    if (!settings || arbiterID == 0) return {};
    ZULHeapPtr<char> text;
    if (ZULSucceeded(settings->ReadString(arbiterID, kSettingsPath, kSettingsPathHigh, kPortSettingKey, text.put())) && text)
        return Trimmed(text.get());
    int32_t number = 0;
    if (ZULSucceeded(settings->ReadInteger(arbiterID, kSettingsPath, kSettingsPathHigh, kPortSettingKey, &number)))
        return std::to_string(number);
    return {};
}

bool WritePortSetting(IZULSettings* settings, uint16_t arbiterID, const std::string& port)
{
    if (!settings) return false;
    const std::string text = Trimmed(port);
    if (text.empty()) {
        if (ZULFailed(settings->KeyExists(arbiterID, kSettingsPath, kSettingsPathHigh, kPortSettingKey))) return true;
        return ZULSucceeded(settings->DeleteKey(arbiterID, kSettingsPath, kSettingsPathHigh, kPortSettingKey));
    }
    return ZULSucceeded(settings->WriteString(arbiterID, kSettingsPath, kSettingsPathHigh, kPortSettingKey, text.c_str()));
}
