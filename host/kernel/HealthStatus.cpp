#include "HealthStatus.h"

#include <algorithm>
#include <iomanip>

#include "HostUtil.h"
#include "OneWireRomId.h"
#include "VariableDisplay.h"
#include "ZULDateTime.h"

namespace zulhost {

std::vector<InstanceHealth> instanceHealth(HostStore& store)
{
    std::vector<InstanceHealth> out;
    for (const StoredInstance& instance : store.instances()) {
        Declaration d = declarationOf(store, instance.id);
        if (!d.health) continue;
        // The kernel's form of the ROM id, the one peer tools show; the stored text when it is none.
        std::string device = onewire::KernelRomId(d.rom);
        if (device.empty()) device = d.rom;
        if (!d.model.empty()) device += (device.empty() ? "" : " ") + d.model;
        out.push_back({instance, std::move(*d.health), std::move(device), std::move(d.alarm)});
    }
    return out;
}

void printHealth(const std::vector<InstanceHealth>& health, const std::function<std::string(const ZULGUID&)>& moduleName,
                 double now, std::ostream& out)
{
    if (health.empty()) {
        out << "no instance has kept its health yet; a sensor does after its first reading\n";
        return;
    }
    size_t nameWidth = 6, deviceWidth = 8;
    for (const auto& h : health) {
        nameWidth = std::max(nameWidth, textWidth(h.instance.name) + 2);
        deviceWidth = std::max(deviceWidth, h.device.size() + 2);
    }
    auto age = [&](double when) {
        StoredVariable v;
        v.isSet = true;
        v.changed = when;
        return variableAgeText(v, now);
    };
    out << std::left << std::setw(7) << "ID" << std::setw(10) << "MODULE" << std::setw(int(nameWidth)) << "NAME"
        << std::setw(int(deviceWidth)) << "DEVICE" << std::setw(16) << "STATE" << std::setw(7) << "ALARM" << std::setw(31) << "LAST GOOD" << std::setw(12) << "AGE" << std::setw(10)
        << "FAILURES" << std::setw(10) << "READINGS" << std::setw(11) << "CRC ERRORS" << std::setw(9) << "RETRIES"
        << "LAST CAUSE\n";
    for (const auto& [instance, h, device, alarm] : health) {
        out << std::setw(7) << instance.id << std::setw(10) << moduleName(instance.module)
            << padded(instance.name, nameWidth) << std::setw(int(deviceWidth)) << (device.empty() ? "-" : device)
            << std::setw(16) << (h.state.empty() ? "-" : h.state) << std::setw(7)
            << (alarm && alarm->active() ? alarm->state : std::string("-")) << std::setw(31)
            << (h.lastGood ? ZULTimeStampText(*h.lastGood).toStdString() : std::string("never")) << std::setw(12)
            << (h.lastGood ? age(*h.lastGood) : std::string("-")) << std::setw(10) << h.failures << std::setw(10)
            << h.readings << std::setw(11) << h.crcErrors << std::setw(9) << h.retries;
        if (h.lastCause.empty()) out << "-";
        else {
            out << h.lastCause;
            if (h.lastFailure) out << " (" << ZULTimeStampText(*h.lastFailure).toStdString() << ")";
        }
        out << "\n";
    }
}

} // namespace zulhost
