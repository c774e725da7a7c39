// GateTestClient: a device module for the end-to-end test of the arbiter through the real host.
// An instance stands for a sensor that does not read anything: when the arbiter grants it the
// bus, it "works" for a while with the message loop running (as a sensor instance does while it
// shows a message box within its grant), then hands the bus back. It logs what it does through
// the kernel, and an error when it is granted the bus while another client of this library still
// holds it.
#include <atomic>

#include "BusGate_Types.h"
#include "ModuleEntry.h"
#include "UUtils.h"
#include "ZULInstance.h"

namespace {

constexpr ZULGUID kGateTestClientGuid = {0x6A7E0C11, 0xE2E0, 0x4B05, {0x9A, 0x7E, 0x00, 0x00, 0x00, 0x00, 0xC1, 0x1E}};
// Longer than a grant interval, so that grant ticks fall into every bus session.
constexpr int kBusWorkMs = 1300;

std::atomic<int> g_holders{0}; // clients of this library holding the bus right now

class TGateTestClient final : public TZULInstanceBase {
public:
    TGateTestClient(IZULKernel* kernel, uint16_t id, const TZULModuleInfo* info) : TZULInstanceBase(kernel, id, info)
    {
        StartUp(Services::SettingsAndInstanceControl);
    }
    ZULResult LoadSettings() override { return ZUL_OK; }
    ZULResult SaveSettings() override { return ZUL_OK; }

protected:
    ZULResult ReceiveHandler(uint16_t, ZULTargets, int32_t message, int32_t data, int32_t) override
    {
        if (message != MSG_SESSION_GRANT || static_cast<uint16_t>(data) != InstanceID()) return ZUL_OK;
        Log(LOG_INFO, "Got Session!");
        if (g_holders.fetch_add(1) != 0) Log(LOG_ERROR, "Bus already held by another client");
        WaitPumping(kBusWorkMs);
        g_holders.fetch_sub(1);
        Send(TARGETS_UPSTREAM, MSG_SESSION_READY);
        Log(LOG_INFO, "Send Ready Signal!");
        return ZUL_OK;
    }
};

const ZULGUID kParents[] = {MODULE_GUID_BUSGATE};

} // namespace

constexpr TZULModuleInfo ModuleEntry::kModuleInfo = ModuleEntry::MakeModuleInfo({
    .moduleGUID = kGateTestClientGuid,
    .moduleKind = MODULE_KIND_DEVICE,
    .parents = kParents,
    .parentCount = 1,
    .vendor = ModuleEntry::kVendor,
    .webAddress = ModuleEntry::kWebAddress,
    .name = "GateTestClient",
    .description = "Asks the TMEX arbiter for the bus (tests only)",
    .dateStamp = 45000.0,
});

IZULModule* ModuleEntry::BuildModule(IZULKernel* kernel, uint16_t instanceID, const TZULModuleInfo* info)
{
    return ZULMake<TGateTestClient>(kernel, instanceID, info).detach();
}
