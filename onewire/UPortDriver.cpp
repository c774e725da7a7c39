#include "UPortDriver.h"

#include <dlfcn.h>

#include <sstream>

#include "ibfs32.h"
#include "ibfs32_locate.h"

namespace PortDriver {
namespace {

struct TBinding {
    void* handle = nullptr;
    std::string error;
    TMReadDefaultPortFn readDefaultPort = nullptr;
    int16_t (*addPort)(const char*, int16_t*, int16_t*) = nullptr;
    int16_t (*portText)(int16_t, char*, int16_t) = nullptr;
    int16_t (*portState)(int16_t, TMExtPortStatus*) = nullptr;
    int32_t (*findAdapters)(char*, int32_t) = nullptr;
    const char* (*lastError)() = nullptr;

    TBinding()
    {
        const std::string file = tmexlocate::DriverFile(reinterpret_cast<const void*>(&Available));
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            error = "cannot load the 1-Wire driver " + file + (why ? std::string(": ") + why : "");
            return;
        }
        const auto bind = [this](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
            if (!slot && error.empty()) error = std::string("the 1-Wire driver lacks ") + name;
        };
        bind(readDefaultPort, "TMReadDefaultPort");
        bind(addPort, "TMExtAddPort");
        bind(portText, "TMExtPortText");
        bind(portState, "TMExtPortState");
        bind(findAdapters, "TMExtFindAdapters");
        bind(lastError, "TMExtLastError");
        if (!error.empty()) {
            dlclose(handle);
            handle = nullptr;
        }
    }
    ~TBinding()
    {
        if (handle) dlclose(handle);
    }
    TBinding(const TBinding&) = delete;
    TBinding& operator=(const TBinding&) = delete;

    std::string why() const { return lastError() ? lastError() : ""; }
};

// Made at the first use; the plug-in's unload lets go of the driver.
TBinding& Binding()
{
    static TBinding binding;
    return binding;
}

} // namespace

bool Available() { return Binding().handle != nullptr; }

std::string LoadError() { return Binding().error; }

std::optional<int16_t> Resolve(const std::string& setting, std::string& error)
{
    TBinding& b = Binding();
    if (!b.handle) {
        error = b.error;
        return std::nullopt;
    }
    int16_t number = 0, type = 0;
    const int16_t found = setting.empty() ? b.readDefaultPort(&number, &type)
                                          : b.addPort(setting.c_str(), &number, &type);
    if (found < 1) {
        error = b.why();
        return std::nullopt;
    }
    return number;
}

std::string PortText(int16_t portNum)
{
    TBinding& b = Binding();
    if (!b.handle) return {};
    char text[1024];
    return b.portText(portNum, text, sizeof text) == 1 ? std::string(text) : std::string();
}

std::optional<TMExtPortStatus> State(int16_t portNum, std::string& error)
{
    TBinding& b = Binding();
    if (!b.handle) {
        error = b.error;
        return std::nullopt;
    }
    TMExtPortStatus status{};
    if (b.portState(portNum, &status) != 1) {
        error = b.why();
        return std::nullopt;
    }
    status.lastError[sizeof status.lastError - 1] = 0;
    return status;
}

std::vector<TPortChoice> Choices()
{
    std::vector<TPortChoice> choices;
    TBinding& b = Binding();
    if (!b.handle) return choices;
    // Configured ports carry numbers 1 to 15.
    for (int16_t n = 1; n <= 15; ++n)
        if (std::string text = PortText(n); !text.empty()) choices.push_back({std::to_string(n), text});
    const int32_t size = b.findAdapters(nullptr, 0);
    std::string text(static_cast<size_t>(size > 0 ? size : 1), '\0');
    b.findAdapters(text.data(), static_cast<int32_t>(text.size()));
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
