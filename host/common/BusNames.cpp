#include "BusNames.h"

#include <cctype>
#include <sstream>

namespace zulhost {

namespace {
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
} // namespace

std::map<std::string, std::string> busDeviceNames(const std::string& busText)
{
    std::map<std::string, std::string> names;
    std::istringstream lines(busText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, family, serial;
        if (!(words >> keyword >> family >> serial) || keyword != "device") continue;
        const auto hash = line.find('#');
        if (hash == std::string::npos) continue;
        std::string name = line.substr(hash + 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(" \r") + 1);
        if (name.empty()) continue;
        for (char& c : family) c = upper(c);
        for (char& c : serial) c = upper(c);
        names[family + " " + serial] = name;
    }
    return names;
}

std::string busDeviceKey(const std::string& romText)
{
    if (romText.size() != 16) return {};
    std::string key = romText.substr(14, 2) + " " + romText.substr(2, 12);
    for (char& c : key) c = upper(c);
    return key;
}

std::string nameIdentifier(const std::string& name)
{
    std::string id;
    bool start = true;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            id += start ? upper(c) : c;
            start = false;
        } else {
            start = true;
        }
    }
    return id;
}

std::string capitalised(std::string name)
{
    if (!name.empty()) name[0] = upper(name[0]);
    return name;
}

} // namespace zulhost
