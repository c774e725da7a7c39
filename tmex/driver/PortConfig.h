// What the port numbers of the driver mean: the user's port configuration file and the
// written-out port form "KIND:ADDRESS" ("sim:FILE", "ds2480b:DEVICE"; format: docs/tmex.md),
// whose kinds are those of the adapter table the driver runs with.
#pragma once

#include "driver/AdapterKind.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tmex {

constexpr int MinConfiguredPort = 1;
constexpr int MaxConfiguredPort = 15;

struct PortAddress {
    const AdapterKind* kind = nullptr; // a row of the adapter table it was read with
    std::filesystem::path path;        // absolute, normalised; as written for a kind whose address is a name
    std::string options;               // after the address's "?", as written: "baud=115200"

    std::string text() const; // "sim:/abs/path", "ds2480b:/dev/ttyUSB0?baud=115200"
    bool operator==(const PortAddress&) const = default;
};

// Reads "KIND:ADDRESS" for a kind of `adapters` ("sim:FILE", "ds2480b:DEVICE"), with options
// "?NAME=VALUE&..." where the kind takes them (each a name it declares, given once); a relative
// path is taken relative to baseDir. The values are the adapter's to check.
std::optional<PortAddress> parsePortAddress(std::string_view text, const std::filesystem::path& baseDir,
                                            AdapterTable adapters, std::string& error);

struct PortConfig {
    std::map<int, PortAddress> ports; // port number 1..15 -> port
    int defaultPort = 0;           // 0: no default port
};

// Parses a port configuration, its ports by parsePortAddress; errors read "FILE:LINE: what".
// Nothing is kept on error.
std::optional<PortConfig> parsePortConfig(std::string_view text, const std::string& fileName,
                                          const std::filesystem::path& baseDir,
                                          AdapterTable adapters, std::string& error);

// Reads and parses the configuration file `file` (by readUserFile: a regular file of at most
// MaxPortConfigBytes); relative ports are taken relative to its folder.
constexpr size_t MaxPortConfigBytes = 64 * 1024;
std::optional<PortConfig> loadPortConfig(const std::filesystem::path& file, AdapterTable adapters,
                                         std::string& error);

// The file the configuration comes from: $TMEX_PORTS when set and not empty, otherwise
// $XDG_CONFIG_HOME/tmex/ports.conf, otherwise ~/.config/tmex/ports.conf. `explicitFile` tells
// whether TMEX_PORTS named it (then a missing file is an error). Empty when there is no home.
struct PortConfigLocation {
    std::filesystem::path file;
    bool explicitFile = false;
};
PortConfigLocation portConfigLocation();

} // namespace tmex
