// The driver's adapter table, as the driver reads it: one row per kind of port adapter, with
// the kind's name in port texts ("sim" of "sim:FILE"), its TMEX port type, and the factory that
// makes a port's adapter, and how adapters of the kind are found on the machine. The driver knows no adapter but through such a table; the table of
// libibfs32.so is in adapters.cpp.
#pragma once

#include "core/AdapterFactory.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace tmex {

struct AdapterKind {
    std::string_view name;        // the text before the colon: "sim"
    int16_t portType = 0;         // what TMReadDefaultPort and TMExtAddPort hand out
    std::string_view addressForm; // the text after the colon, for messages: "FILE"
    std::string_view addressNoun; // what it names, for messages: "bus description file"
    AdapterFactory make = nullptr;
    AdapterDiscovery find = nullptr; // null: adapters of this kind cannot be looked for
    // The address names something other than a file (a kernel bus master): kept as written,
    // not made absolute.
    bool addressIsName = false;
    // The options a port text of this kind may carry after its address, "KIND:ADDRESS?NAME=VALUE"
    // (several joined by "&"): their names, comma-separated ("baud"). Empty: none, and a "?" is
    // part of the address.
    std::string_view options = {};
};

using AdapterTable = std::span<const AdapterKind>;

} // namespace tmex
