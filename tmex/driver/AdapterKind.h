// The driver's adapter table, as the driver reads it: one row per kind of port adapter, with
// the kind's name in port texts ("sim" of "sim:FILE"), its TMEX port type, and the factory that
// makes a port's adapter. The driver knows no adapter but through such a table; the table of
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
};

using AdapterTable = std::span<const AdapterKind>;

} // namespace tmex
