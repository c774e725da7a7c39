#include "driver/PortConfig.h"

#include "core/Integer.h"
#include "UserFile.h"

#include <algorithm>
#include <charconv>
#include <vector>
#include <cstdlib>

namespace tmex {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // A carriage return is dropped at the end only, so that files with CRLF line ends parse like
    // others.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The line without its comment: "#" at its start or after white space, outside double quotes,
// as in bus description files. A "#" inside a word ("bus#2.txt") is part of it.
std::string_view withoutComment(std::string_view line)
{
    // Each double quote flips this state, and there is no escape for one. With an unclosed quote,
    // a later "#" stays in the line.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '#' && !quoted && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            return line.substr(0, i);
    }
    return line;
}

// A path in double quotes keeps what it holds, a " #" too.
std::string_view unquoted(std::string_view text)
{
    // The size test keeps a lone quote character from counting as both ends of a pair.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// "sim or ds2480b", "sim:FILE or ds2480b:DEVICE": every kind of the table, in its order.
template <class Item>
std::string choices(AdapterTable adapters, Item item)
{
    std::string text;
    for (size_t i = 0; i < adapters.size(); ++i) {
        // Three kinds a, b and c give "a, b or c", and two give "a or b".
        if (i > 0)
            text += i + 1 == adapters.size() ? " or " : ", ";
        text += item(adapters[i]);
    }
    return text;
}

// "name=value&name=value": every name one of `known` ("baud,parity"), none twice, every value
// given.
bool checkOptions(std::string_view options, std::string_view known, std::string& error)
{
    std::vector<std::string_view> seen;
    while (true) {
        size_t amp = options.find('&');
        std::string_view option = options.substr(0, amp);
        size_t eq = option.find('=');
        std::string_view name = option.substr(0, eq);
        bool knownName = false;
        for (std::string_view rest = known; !rest.empty();) {
            size_t comma = rest.find(',');
            knownName = knownName || rest.substr(0, comma) == name;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        if (!knownName) {
            error = "unknown option '" + std::string(name) + "' (" + std::string(known) + ")";
            return false;
        }
        if (eq == std::string_view::npos || eq + 1 == option.size()) {
            error = "option '" + std::string(name) + "' without a value (" + std::string(name) + "=VALUE)";
            return false;
        }
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            error = "option '" + std::string(name) + "' given twice";
            return false;
        }
        seen.push_back(name);
        if (amp == std::string_view::npos)
            return true;
        options.remove_prefix(amp + 1);
    }
}

} // namespace

std::string PortAddress::text() const
{
    return (kind ? std::string(kind->name) : std::string()) + ":" + path.string() + (options.empty() ? "" : "?" + options);
}

std::optional<PortAddress> parsePortAddress(std::string_view text, const fs::path& baseDir,
                                            AdapterTable adapters, std::string& error)
{
    text = trim(text);
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        error = "bad port '" + std::string(text) + "' ("
                + choices(adapters, [](const AdapterKind& a) {
                      return std::string(a.name) + ":" + std::string(a.addressForm);
                  })
                + ")";
        return std::nullopt;
    }
    std::string_view kind = text.substr(0, colon);
    std::string_view path = unquoted(trim(text.substr(colon + 1)));
    auto row = std::find_if(adapters.begin(), adapters.end(),
                            [&](const AdapterKind& a) { return a.name == kind; });
    if (row == adapters.end()) {
        error = "unknown port kind '" + std::string(kind) + "' ("
                + choices(adapters, [](const AdapterKind& a) { return std::string(a.name); }) + ")";
        return std::nullopt;
    }
    PortAddress address;
    address.kind = &*row;
    if (path.empty()) {
        error = "port '" + std::string(text) + "' names no " + std::string(address.kind->addressNoun);
        return std::nullopt;
    }
    if (size_t mark = path.find('?'); mark != std::string_view::npos && !address.kind->options.empty()) {
        address.options = std::string(path.substr(mark + 1));
        path = path.substr(0, mark);
        if (!checkOptions(address.options, address.kind->options, error)) {
            error = "port '" + std::string(text) + "': " + error;
            return std::nullopt;
        }
        if (path.empty()) {
            error = "port '" + std::string(text) + "' names no " + std::string(address.kind->addressNoun);
            return std::nullopt;
        }
    }
    fs::path p(path);
    if (address.kind->addressIsName) {
        address.path = p;
        return address;
    }
    if (p.is_relative())
        p = baseDir / p;
    address.path = p.lexically_normal();
    return address;
}

std::optional<PortConfig> parsePortConfig(std::string_view text, const std::string& fileName,
                                          const fs::path& baseDir, AdapterTable adapters,
                                          std::string& error)
{
    PortConfig config;
    std::map<int, int> portLines;
    // Zero means no default line so far, which works because line numbers start at 1.
    int defaultLine = 0;
    int lineNumber = 0;
    auto fail = [&](int line, const std::string& message) {
        error = fileName + ":" + std::to_string(line) + ": " + message;
        return std::nullopt;
    };

    size_t pos = 0;
    // With `<=` an empty text still makes one pass, over an empty line. A last line without a
    // newline sets pos to size + 1, which ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        // The comment goes first, so that the blanks in front of it are trimmed as well.
        std::string_view line = trim(withoutComment(text.substr(pos, end - pos)));
        pos = end + 1;
        ++lineNumber;
        if (line.empty())
            continue;

        // Only the first equals sign splits, so a path may contain more.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail(lineNumber, "expected 'default = N' or 'port N = PORT', found '"
                                        + std::string(line) + "'");
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));

        if (key == "default") {
            if (defaultLine)
                return fail(lineNumber, "a second 'default' line (the first is line "
                                            + std::to_string(defaultLine) + ")");
            auto number = parseInteger(value);
            if (!number || *number < MinConfiguredPort || *number > MaxConfiguredPort)
                return fail(lineNumber, "bad default port '" + std::string(value)
                                            + "' (a port number from 1 to 15)");
            config.defaultPort = *number;
            defaultLine = lineNumber;
            continue;
        }
        // Only the prefix is tested, so "port3" reads like "port 3", and "ports" fails as a bad
        // port number.
        if (key.substr(0, 4) == "port") {
            std::string_view numberText = trim(key.substr(4));
            auto number = parseInteger(numberText);
            if (!number || *number < MinConfiguredPort || *number > MaxConfiguredPort)
                return fail(lineNumber, "bad port number '" + std::string(numberText)
                                            + "' (1 to 15)");
            // Checked before the address is parsed, so a repeated port is reported as such even
            // when its address is bad too.
            if (auto it = portLines.find(*number); it != portLines.end())
                return fail(lineNumber, "port " + std::to_string(*number)
                                            + " is defined twice (first on line "
                                            + std::to_string(it->second) + ")");
            std::string problem;
            auto address = parsePortAddress(value, baseDir, adapters, problem);
            if (!address)
                return fail(lineNumber, problem);
            config.ports[*number] = *address;
            portLines[*number] = lineNumber;
            continue;
        }
        return fail(lineNumber, "unknown setting '" + std::string(key)
                                    + "' (default or port N)");
    }
    // This waits for the end of the text, since the default line may stand above the port line it
    // refers to. The error points at the default line.
    if (config.defaultPort && !config.ports.count(config.defaultPort))
        return fail(defaultLine, "default port " + std::to_string(config.defaultPort)
                                     + " has no 'port " + std::to_string(config.defaultPort)
                                     + " = ...' line");
    error.clear();
    return config;
}

std::optional<PortConfig> loadPortConfig(const fs::path& file, AdapterTable adapters, std::string& error)
{
    std::optional<std::string> text = zul::readUserFile(file.string(), "port configuration", MaxPortConfigBytes, error);
    if (!text)
        return std::nullopt;
    return parsePortConfig(*text, file.string(), file.parent_path(), adapters, error);
}

PortConfigLocation portConfigLocation()
{
    PortConfigLocation location;
    if (const char* ports = std::getenv("TMEX_PORTS"); ports && *ports) {
        location.file = fs::path(ports);
        if (location.file.is_relative()) {
            // The error_code overload reports failure without throwing.
            std::error_code ec;
            location.file = fs::absolute(location.file, ec);
        }
        location.explicitFile = true;
        return location;
    }
    // A relative XDG_CONFIG_HOME is passed over, and HOME is tried next.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        location.file = fs::path(xdg) / "tmex" / "ports.conf";
        return location;
    }
    if (const char* home = std::getenv("HOME"); home && *home)
        location.file = fs::path(home) / ".config" / "tmex" / "ports.conf";
    return location;
}

} // namespace tmex
