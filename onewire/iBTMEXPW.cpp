#include "iBTMEXPW.h"

#include <dlfcn.h>

#include <atomic>
#include <type_traits>

#include "ZULHeap.h"
#include "ibfs32_locate.h"

namespace iBTMEXPW {
namespace {

TFunctionTable table;
TExtensionTable extensions;
void* handle = nullptr;
// Set with release once the table is complete, read with acquire: a reader that sees it set
// sees the whole table.
std::atomic<bool> loaded{false};

// A function-local text: the plug-in binds the driver from a static initialiser of another file,
// which may run before this file's own statics are built.
std::string& lastErrorText()
{
    static std::string text;
    return text;
}

template <class Fn>
bool bind(Fn& slot, const char* name)
{
    dlerror();
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (slot) return true;
    const char* why = dlerror();
    lastErrorText() = std::string("TMEX driver lacks ") + name + (why ? std::string(": ") + why : "");
    return false;
}

} // namespace

std::string DefaultLibraryPath()
{
    return tmexlocate::DriverFile(reinterpret_cast<const void*>(&DefaultLibraryPath));
}

bool Load(const std::string& path)
{
    try {
        Unload();
        const std::string file = path.empty() ? DefaultLibraryPath() : path;
        dlerror();
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            lastErrorText() = "cannot load the TMEX driver " + file + (why ? std::string(": ") + why : "");
            return false;
        }
        bool complete = true;
#define TMEX_BIND(ret, name, args) complete = complete && bind(table.name, #name);
        TMEX_CALLS(TMEX_BIND)
#undef TMEX_BIND
        if (!complete) {
            table = TFunctionTable{};
            dlclose(handle);
            handle = nullptr;
            return false;
        }
        const auto optional = [](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
        };
        optional(extensions.TMExtAddPort, "TMExtAddPort");
        optional(extensions.TMExtLastError, "TMExtLastError");
        optional(extensions.TMExtPortText, "TMExtPortText");
        optional(extensions.TMExtPortState, "TMExtPortState");
        optional(extensions.TMExtFindAdapters, "TMExtFindAdapters");
        lastErrorText().clear();
        loaded.store(true, std::memory_order_release);
        return true;
    } catch (...) {
        // Only the texts can throw (out of memory); leave nothing half bound.
        table = TFunctionTable{};
        if (handle) dlclose(handle);
        handle = nullptr;
        return false;
    }
}

void Unload()
{
    loaded.store(false, std::memory_order_release);
    table = TFunctionTable{};
    extensions = TExtensionTable{};
    if (handle) {
        dlclose(handle);
        handle = nullptr;
    }
}

bool Bind() { return Loaded() || Load(); }

bool Loaded() { return loaded.load(std::memory_order_acquire); }

const TFunctionTable& Functions() { return table; }

const TExtensionTable& Extensions() { return extensions; }

std::string LastError() { return lastErrorText(); }

std::string DriverErrorText()
{
    if (!Loaded() || !extensions.TMExtLastError) return {};
    const char* text = extensions.TMExtLastError();
    return text ? text : "";
}

} // namespace iBTMEXPW
