// Loads a simulated bus from its description file (format: docs/bus-description.md).
// All or nothing: on any error no bus is built and the error names the file and the line.
#pragma once

#include "sim/SimBus.h"

#include <memory>
#include <string>
#include <string_view>

namespace tmex {

// `fileName` is what messages call the file ("bus.txt:4: unknown family 0x99").
std::unique_ptr<SimBus> parseBusDescription(std::string_view text, const std::string& fileName,
                                            std::shared_ptr<const SimClock> clock,
                                            std::string& error);

std::unique_ptr<SimBus> loadBusDescription(const std::string& path,
                                           std::shared_ptr<const SimClock> clock,
                                           std::string& error);

} // namespace tmex
