#include "iBTMEXPW.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "ZULHeap.h"

namespace iBTMEXPW {
namespace {

TFunctionTable table;
// The driver's error text: an extension of this driver, not a TMEX call, so bound only where it
// is offered.
using TLastErrorFn = const char* (*)();
TLastErrorFn lastErrorCall = nullptr;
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

std::string folderOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

std::string ownExecutable()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

// The file of the shared object this code was linked into: the plug-in, or the program.
std::string ownObjectFile()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&ownObjectFile), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0)
        return ownExecutable();
    // The program itself has an empty name in the link map; dladdr would answer its argv[0].
    if (!map || !map->l_name || map->l_name[0] == '\0') return ownExecutable();
    std::string file = map->l_name;
    if (const ZULHeapPtr<char> resolved(realpath(file.c_str(), nullptr)); resolved) file = resolved.get();
    return file;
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
    if (const char* named = std::getenv(DriverEnvironmentVariable); named && *named) return named;
    std::string own = ownObjectFile();
    if (own.empty()) return DriverFileName;
    return folderOf(own) + "/" + DriverFileName;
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
        lastErrorCall = reinterpret_cast<TLastErrorFn>(dlsym(handle, "TMExtLastError"));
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
    lastErrorCall = nullptr;
    if (handle) {
        dlclose(handle);
        handle = nullptr;
    }
}

bool Loaded() { return loaded.load(std::memory_order_acquire); }

const TFunctionTable& Functions() { return table; }

std::string LastError() { return lastErrorText(); }

std::string DriverLastError()
{
    if (!Loaded() || !lastErrorCall) return {};
    const char* text = lastErrorCall();
    return text ? text : "";
}

} // namespace iBTMEXPW
