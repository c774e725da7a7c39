#include "BusSearch.h"

#include <QEventLoop>
#include <QTimer>

#include "HostKernel.h"
#include "OneWireRomText.h"
#include "SensorNode_Types.h"
#include "ZULPtr.h"

namespace zulhost {

namespace {

struct Search {
    std::vector<TOneWireDevice> devices;
    bool finished = false;
    QEventLoop loop;

    static void found(void* context, const TOneWireDevice* device, bool*)
    {
        if (device) static_cast<Search*>(context)->devices.push_back(*device);
    }
    static void done(void* context)
    {
        auto* s = static_cast<Search*>(context);
        s->finished = true;
        s->loop.quit();
    }
};

} // namespace

std::optional<std::vector<FoundDevice>> searchBehindArbiter(HostKernel& kernel, uint16_t arbiter,
                                                            std::chrono::milliseconds timeout, std::string* error)
{
    TZULModuleInstance* record = nullptr;
    if (ZULFailed(kernel.createInstance(MODULE_GUID_SENSORNODE, "Bus search", arbiter, &record, error, {.temporary = true, .settings = {}})))
        return std::nullopt;
    const uint16_t id = record->InstanceID;
    auto oneWire = ZULPtr<IZULOneWire>::query(record->Module, IID_IZULOneWire);
    Search search;
    if (oneWire) {
        oneWire->StartSearch({&Search::found, &search}, {&Search::done, &search});
        // A grant given at once has finished the search already.
        if (!search.finished) {
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &search.loop, &QEventLoop::quit);
            timer.start(timeout);
            search.loop.exec();
        }
        if (!search.finished) oneWire->StopSearch();
    }
    const bool searchable = bool(oneWire);
    oneWire.reset();
    kernel.deleteInstance(id);
    if (!search.finished) {
        if (error)
            *error = !searchable ? std::string("the sensor module offers no search")
                                 : "the bus of instance #" + std::to_string(arbiter) + " did not answer within " +
                                       std::to_string(timeout.count() / 1000) + " s";
        return std::nullopt;
    }
    std::vector<FoundDevice> found;
    for (const TOneWireDevice& d : search.devices)
        found.push_back(describeDevice(std::string(ShortStringText(d.RomText)), d.Family));
    return found;
}

} // namespace zulhost
