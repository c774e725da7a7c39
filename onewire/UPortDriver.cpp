#include "UPortDriver.h"

#include <sstream>

#include "iBTMEXPW.h"

namespace PortDriver {
namespace {

// The port calls this file makes, as the binding found them; a driver without one of them
// answers nothing about ports.
const char* MissingCall()
{
    const auto& ext = iBTMEXPW::Extensions();
    if (!ext.TMExtAddPort) return "TMExtAddPort";
    if (!ext.TMExtPortText) return "TMExtPortText";
    if (!ext.TMExtPortState) return "TMExtPortState";
    if (!ext.TMExtFindAdapters) return "TMExtFindAdapters";
    if (!ext.TMExtLastError) return "TMExtLastError";
    return nullptr;
}

} // namespace

bool Available()
{
    return iBTMEXPW::Bind() && !MissingCall();
}

std::string LoadError()
{
    if (!iBTMEXPW::Loaded()) return iBTMEXPW::LastError();
    if (const char* missing = MissingCall()) return std::string("the 1-Wire driver lacks ") + missing;
    return {};
}

std::optional<int16_t> Resolve(const std::string& setting, std::string& error)
{
    if (!Available()) {
        error = LoadError();
        return std::nullopt;
    }
    int16_t number = 0, type = 0;
    const int16_t found = setting.empty() ? iBTMEXPW::Functions().TMReadDefaultPort(&number, &type)
                                          : iBTMEXPW::Extensions().TMExtAddPort(setting.c_str(), &number, &type);
    if (found < 1) {
        error = iBTMEXPW::DriverErrorText();
        return std::nullopt;
    }
    return number;
}

std::string PortText(int16_t portNum)
{
    if (!Available()) return {};
    char text[1024];
    return iBTMEXPW::Extensions().TMExtPortText(portNum, text, sizeof text) == 1 ? std::string(text) : std::string();
}

std::optional<TMExtPortStatus> State(int16_t portNum, std::string& error)
{
    if (!Available()) {
        error = LoadError();
        return std::nullopt;
    }
    TMExtPortStatus status{};
    if (iBTMEXPW::Extensions().TMExtPortState(portNum, &status) != 1) {
        error = iBTMEXPW::DriverErrorText();
        return std::nullopt;
    }
    status.lastError[sizeof status.lastError - 1] = 0;
    return status;
}

std::vector<TPortChoice> Choices()
{
    std::vector<TPortChoice> choices;
    if (!Available()) return choices;
    // Configured ports carry numbers 1 to 15.
    for (int16_t n = 1; n <= 15; ++n)
        if (std::string text = PortText(n); !text.empty()) choices.push_back({std::to_string(n), text});
    const auto findAdapters = iBTMEXPW::Extensions().TMExtFindAdapters;
    const int32_t size = findAdapters(nullptr, 0);
    std::string text(static_cast<size_t>(size > 0 ? size : 1), '\0');
    findAdapters(text.data(), static_cast<int32_t>(text.size()));
    text.resize(text.find('\0'));
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab == 0 || tab == std::string::npos) continue; // a note on what could not be looked for
        choices.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return choices;
}

} // namespace PortDriver
