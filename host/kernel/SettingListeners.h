// Who wants to know of every setting an instance writes or deletes through the kernel's settings
// service: the MQTT publisher follows the sensors' health (path "Health") this way, without
// knowing the plug-in. Told after the store has it, on the writer's thread. [any thread]
#pragma once

#include <cstdint>
#include <string>

#include "Listeners.h"

namespace zulhost {

struct SettingChange {
    uint16_t instance;
    const std::string& path; // as the instance gave it ("": every setting of the instance deleted);
                             // paths and keys compare without case
    const std::string& key;  // "" when the whole path was deleted
};

using SettingListeners = Listeners<SettingChange>;

} // namespace zulhost
