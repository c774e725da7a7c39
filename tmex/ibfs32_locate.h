// Where a program or plug-in finds libibfs32.so: the file that ZUL_TMEX_LIBRARY names, or else
// libibfs32.so in the folder of the shared object that holds `ownCode` (the plug-in, or the
// program it is linked into). Every binder asks this one rule, so that all of them in a process
// open the same file and share one driver: its ports, sessions and buses.
#pragma once

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace tmexlocate {

inline constexpr const char* DriverFileName = "libibfs32.so";
inline constexpr const char* DriverEnvironmentVariable = "ZUL_TMEX_LIBRARY";

inline std::string FolderOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

inline std::string OwnExecutable()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

// The file of the shared object that holds `ownCode`.
inline std::string ObjectFileOf(const void* ownCode)
{
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(ownCode, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return OwnExecutable();
    // The program itself has an empty name in the link map; dladdr would answer its argv[0].
    if (!map || !map->l_name || map->l_name[0] == '\0') return OwnExecutable();
    std::string file = map->l_name;
    if (char* resolved = realpath(file.c_str(), nullptr)) {
        file = resolved;
        std::free(resolved);
    }
    return file;
}

inline std::string DriverFile(const void* ownCode)
{
    if (const char* named = std::getenv(DriverEnvironmentVariable); named && *named) return named;
    const std::string own = ObjectFileOf(ownCode);
    if (own.empty()) return DriverFileName;
    return FolderOf(own) + "/" + DriverFileName;
}

} // namespace tmexlocate
