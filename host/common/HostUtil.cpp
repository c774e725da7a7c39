#include "HostUtil.h"

#include <charconv>
#include <climits>
#include <string_view>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zulhost {

std::string guidToString(const ZULGUID& g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<ZULGUID> guidFromString(const std::string& text)
{
    std::string s = text;
    if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
    std::string hex;
    for (char c : s)
        if (c != '-') hex += c;
    if (hex.size() != 32) return std::nullopt;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    ZULGUID g{};
    g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    return g;
}

bool isNullGuid(const ZULGUID& g) { return g == ZULGUID{}; }

bool makeFolders(const std::string& folder, std::string* why)
{
    std::string path, failure;
    for (size_t i = 0; i <= folder.size(); ++i) {
        if ((i == folder.size() || folder[i] == '/') && !path.empty() && ::mkdir(path.c_str(), 0700) != 0 &&
            errno != EEXIST && failure.empty())
            failure = std::strerror(errno);
        if (i < folder.size()) path += folder[i];
    }
    struct stat st{};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (why) *why = !failure.empty() ? failure : folder + " is not a folder";
    return false;
}

size_t textWidth(const std::string& text)
{
    size_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    return characters;
}

std::string padded(const std::string& text, size_t width)
{
    const size_t characters = textWidth(text);
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

std::optional<std::string> makeDataFolder(const std::string& folder)
{
    std::string why;
    if (makeFolders(folder, &why)) return std::nullopt;
    return "cannot make the data folder " + folder + ": " + why;
}

std::FILE* openPrivateForAppend(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) ::close(fd);
    return f;
}

std::optional<std::string> readableByOthers(const std::string& path, const std::string& what)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Readable by its group counts only where that group is not the host's own: the service's
    // password file is root's with the service's group (0640), which is as it should be.
    const bool others = st.st_mode & S_IROTH;
    const bool foreignGroup = (st.st_mode & S_IRGRP) && st.st_gid != ::getegid();
    if (!others && !foreignGroup) return std::nullopt;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return what + " " + path + " can be read by other users (mode " + mode + "); chmod " +
           (S_ISDIR(st.st_mode) ? "700" : "600") + " it to keep it to its owner";
}

template <class T>
static std::string shortest(T value)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::optional<int64_t> parseIntegerText(const std::string& text)
{
    std::string_view t(text);
    const bool negative = !t.empty() && t.front() == '-';
    if (negative || (!t.empty() && t.front() == '+')) t.remove_prefix(1);
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t.remove_prefix(2);
        base = 16;
    }
    if (t.empty() || t.front() == '-' || t.front() == '+') return std::nullopt;
    uint64_t magnitude = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    if (magnitude > (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) return std::nullopt;
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

std::string formatFloat(float value) { return shortest(value); }
std::string formatDouble(double value) { return shortest(value); }

static const char* const kTypeNames[] = {"boolean", "integer", "float", "string", "datetime"};

const char* variableTypeName(uint8_t type) { return type <= VAR_TYPE_DATETIME ? kTypeNames[type] : ""; }

std::optional<uint8_t> variableTypeFromName(const std::string& name)
{
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (uint8_t t = 0; t <= VAR_TYPE_DATETIME; ++t)
        if (lower == kTypeNames[t]) return t;
    return std::nullopt;
}

} // namespace zulhost
