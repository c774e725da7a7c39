#include "sim/BusDescription.h"

#include "UserFile.h"
#include "sim/SimValues.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace tmex {

namespace {

constexpr size_t MaxFileSize = 4 * 1024 * 1024;

std::vector<std::string_view> splitWords(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool isHex(std::string_view text)
{
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return !text.empty();
}

} // namespace

std::unique_ptr<SimBus> parseBusDescription(std::string_view text, const std::string& fileName,
                                            std::shared_ptr<const SimClock> clock,
                                            std::string& error)
{
    std::vector<std::unique_ptr<SimDevice>> devices;
    std::map<Rom, int> romLines;
    // The bus line's properties, set on the bus once it is made.
    std::vector<std::pair<std::string_view, std::string_view>> busProperties;
    int busLine = 0;
    int lineNumber = 0;

    auto fail = [&](const std::string& message) {
        error = fileName + ":" + std::to_string(lineNumber) + ": " + message;
        return nullptr;
    };

    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);

        std::vector<std::string_view> words = splitWords(line);
        if (words.empty())
            continue;

        size_t firstProperty = 1;
        SimDevice* device = nullptr;
        if (words[0] == "device") {
            if (words.size() < 3)
                return fail("a device line needs a family and a serial number "
                            "(device 28 0000045A1B2C ...)");
            std::string_view family = words[1];
            std::string_view serial = words[2];
            if (family.size() != 2 || !isHex(family))
                return fail("bad family '" + std::string(family) + "' (two hex digits, e.g. 28)");
            if (serial.size() != 12 || !isHex(serial))
                return fail("bad serial number '" + std::string(serial)
                            + "' (12 hex digits, most significant first)");
            uint8_t code = static_cast<uint8_t>(std::stoul(std::string(family), nullptr, 16));
            const SimFamily* model = findSimFamily(code);
            if (!model) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", code);
                std::string known;
                for (const SimFamily& f : simFamilies()) {
                    char k[32];
                    std::snprintf(k, sizeof k, "%s%02X %s", known.empty() ? "" : ", ", f.code,
                                  f.part);
                    known += k;
                }
                return fail(std::string("unknown family ") + hex + " (known: " + known + ")");
            }
            uint64_t number = std::stoull(std::string(serial), nullptr, 16);
            auto created = SimDevice::create(*model, number);
            auto [it, inserted] = romLines.emplace(created->rom(), lineNumber);
            if (!inserted)
                return fail("duplicate ROM " + romDescription(created->rom()) + " (first on line "
                            + std::to_string(it->second) + ")");
            device = created.get();
            devices.push_back(std::move(created));
            firstProperty = 3;
        } else if (words[0] == "bus") {
            if (busLine != 0)
                return fail("a second 'bus' line (the first is line " + std::to_string(busLine)
                            + ")");
            busLine = lineNumber;
        } else {
            return fail("unknown keyword '" + std::string(words[0]) + "' (device or bus)");
        }

        for (size_t i = firstProperty; i < words.size(); ++i) {
            std::string_view word = words[i];
            size_t eq = word.find('=');
            if (eq == std::string_view::npos || eq == 0)
                return fail("expected key=value, found '" + std::string(word) + "'");
            std::string_view key = word.substr(0, eq);
            std::string_view value = word.substr(eq + 1);
            std::string problem;
            if (device)
                problem = device->set(key, value);
            else
                busProperties.emplace_back(key, value);
            if (!problem.empty())
                return fail(problem);
        }
    }
    auto bus = std::make_unique<SimBus>(std::move(devices), false, std::move(clock));
    lineNumber = busLine;
    for (const auto& [key, value] : busProperties)
        if (std::string problem = bus->setBusProperty(key, value); !problem.empty())
            return fail(problem);
    error.clear();
    return bus;
}

std::unique_ptr<SimBus> loadBusDescription(const std::string& path,
                                           std::shared_ptr<const SimClock> clock,
                                           std::string& error)
{
    std::optional<std::string> content = zul::readUserFile(path, "bus description", MaxFileSize, error);
    if (!content)
        return nullptr;
    return parseBusDescription(*content, path, std::move(clock), error);
}

} // namespace tmex
