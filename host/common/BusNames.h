// The names a bus description file gives its devices: the comment at the end of a device line
// ("device 28 0000045A1B2C ... # living room"), which the demo and `zulkernel adopt` make the
// sensor's name and its variable's identifier from.
#pragma once

#include <map>
#include <string>

namespace zulhost {

// The names of the device lines, keyed by the family and serial number as a line writes them,
// upper case ("28 0000045A1B2C").
std::map<std::string, std::string> busDeviceNames(const std::string& busText);

// The key of busDeviceNames for a ROM id text (16 digits, CRC first, family last).
std::string busDeviceKey(const std::string& romText);

// "outside, north wall" -> "OutsideNorthWall"
std::string nameIdentifier(const std::string& name);

// "living room" -> "Living room"
std::string capitalised(std::string name);

} // namespace zulhost
