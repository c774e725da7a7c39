// Who wants to know of every setting an instance writes or deletes through the kernel's settings
// service, and of the settings that go with a deleted instance: the MQTT publisher and the window
// follow the instances' declarations ("Declared/...") this way. Told after the store has it, on
// the writer's thread. [any thread]
#pragma once

#include <cstdint>
#include <string>

#include "HostStore.h"
#include "Listeners.h"

namespace zulhost {

struct SettingChange {
    uint16_t instance;
    const std::string& path; // as the instance gave it ("": every setting of the instance deleted);
                             // paths and keys compare without case
    const std::string& key;  // "" when the whole path was deleted
    const SettingValue* value; // the value written; null for a deletion
};

using SettingListeners = Listeners<SettingChange>;

} // namespace zulhost
