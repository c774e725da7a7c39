#include "UBusPort.h"

#include "UPortSetting.h"
#include "ZULHeap.h"

namespace {
std::string InstanceName(const TZULModuleInstance& instance)
{
    return std::string(reinterpret_cast<const char*>(instance.Name + 1), instance.Name[0]);
}
} // namespace

std::string TBusPortState::Describe() const
{
    std::string where = Where();
    if (!Error.empty()) return where + ": " + Error;
    if (!Note.empty()) return where + ": " + Note;
    std::string state;
    if (Status.inSession) state = "in a session";
    else if (Status.opened == 1) state = "open";
    else state = "not opened yet";
    return where + ": " + state + ", " + std::to_string(Status.devicesSeen) + " device" +
           (Status.devicesSeen == 1 ? "" : "s") + " seen, " + std::to_string(Status.started) + " session" +
           (Status.started == 1 ? "" : "s");
}

TBusPort::TBusPort(IZULSettings* settings, IZULInstanceControl* instanceControl, uint16_t instanceID,
                   const ZULGUID& module, TLogger log)
    : settings_(settings), instanceControl_(instanceControl), instanceID_(instanceID), module_(module),
      log_(std::move(log))
{
}

const TBusPortState& TBusPort::Check()
{
    CheckSetting();
    return Declared();
}

void TBusPort::CheckSetting()
{
    state_ = TBusPortState{};
    settingError_ = false;
    state_.Setting = ReadPortSetting(settings_, instanceID_);
    if (!PortDriver::Available()) {
        // Nothing can be checked; the sensors bind the driver on their own and say so there.
        state_.Note = PortDriver::LoadError();
        return;
    }
    std::string error;
    const auto number = PortDriver::Resolve(state_.Setting, error);
    if (!number) {
        // No default port is today's quiet case: a machine without a configuration.
        if (state_.Setting.empty()) {
            state_.Note = error;
        } else {
            settingError_ = true;
            Settle("unknown port: " + error);
        }
        return;
    }
    state_.PortNum = *number;
    state_.PortText = PortDriver::PortText(*number);

    // Two arbiters on one bus would each grant it: their sensors' sessions would collide.
    ZULHeapPtr<TZULModuleInstance*> list;
    int32_t count = 0;
    if (instanceControl_ && ZULSucceeded(instanceControl_->GetInstanceList(module_, list.put(), &count)) && list) {
        for (int32_t i = 0; i < count; ++i) {
            const TZULModuleInstance* other = list[i];
            if (!other || other->InstanceID == instanceID_) continue;
            std::string ignored;
            const auto theirs = PortDriver::Resolve(ReadPortSetting(settings_, other->InstanceID), ignored);
            if (theirs && *theirs == *number) {
                settingError_ = true;
                Settle("already used by another arbiter, TMEX #" + std::to_string(other->InstanceID) + " \"" +
                       InstanceName(*other) + "\"");
                return;
            }
        }
    }
    Refresh();
}

const TBusPortState& TBusPort::Refresh()
{
    // An error of the setting itself stands until the next Check.
    if (!state_.PortNum || settingError_) return Declared();
    std::string error;
    if (const auto status = PortDriver::State(state_.PortNum, error)) {
        state_.Status = *status;
        Settle(status->lastError);
    } else {
        // The port has left the driver's configuration since it was found.
        state_.Status = TMExtPortStatus{};
        Settle("the port is gone: " + error);
    }
    return Declared();
}

std::string TBusPortState::Where() const
{
    if (PortNum) return "port " + std::to_string(PortNum) + (PortText.empty() ? "" : " (" + PortText + ")");
    return Setting.empty() ? "the default port" : "Port " + Setting;
}

const TBusPortState& TBusPort::Declared()
{
    const char* const path[] = {"Declared", "Port"};
    const std::string name = state_.Where();
    const char* state = !state_.Error.empty() ? "failing" : state_.Note.empty() && state_.PortNum ? "ok" : "unknown";
    const std::string& cause = !state_.Error.empty() ? state_.Error : state_.Note;
    std::string declaration = name + '\n' + state + '\n' + cause + '\n' + std::to_string(state_.PortNum);
    if (settings_ && declaration != declared_) {
        settings_->WriteString(instanceID_, path, 1, "Name", name.c_str());
        settings_->WriteInteger(instanceID_, path, 1, "Number", state_.PortNum);
        settings_->WriteString(instanceID_, path, 1, "Cause", cause.c_str());
        settings_->WriteString(instanceID_, path, 1, "State", state);
        declared_ = std::move(declaration);
    }
    return state_;
}

void TBusPort::Settle(std::string error)
{
    state_.Error = std::move(error);
    if (state_.Error == logged_) return;
    if (!state_.Error.empty()) log_(LOG_ERROR, state_.Describe());
    else if (!logged_.empty()) log_(LOG_INFO, state_.Describe());
    logged_ = state_.Error;
}

bool TBusPort::SetPort(const std::string& setting, std::string& error)
{
    if (!WritePortSetting(settings_, instanceID_, setting)) {
        error = "the port setting could not be stored";
        return false;
    }
    Check();
    return true;
}
