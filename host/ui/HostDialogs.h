// Every modal dialog and message box of the host goes through one of these replaceable function
// objects, so that tests can answer them. Each starts out with the real dialog. [UI thread]
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "BusSearch.h"
#include "HostStore.h"
#include "ZULTypes.h"

class QWidget;

namespace zulhost {

// What the variable selector asks the user.
struct PickVariableRequest {
    uint8_t allowedTypes = 0;               // bit n: variable type n
    std::vector<StoredVariable> variables; // the variables of the allowed types
    // Creates a new variable of an allowed type; false and a readable reason when it cannot.
    std::function<bool(const std::string& identifier, uint8_t type, std::string* error)> createVariable;
    QWidget* parent = nullptr;
};

// What the "Add instance" dialog offers and returns.
struct AddInstanceOffer {
    struct Module { ZULGUID guid; QString name; uint8_t kind; };
    struct Parent { uint16_t id; QString text; ZULGUID module; };
    std::vector<Module> modules;
    std::vector<Parent> parents;
    // Whether a module may hang below a parent's module.
    std::function<bool(const ZULGUID& child, const ZULGUID& parent)> parentAllowed;
};
struct AddInstanceChoice {
    ZULGUID module{};
    std::string name;
    uint16_t parent = 0;
};

// What "Add all found sensors" offers: the buses, and the search of one.
struct AdoptOffer {
    struct Bus { uint16_t arbiter; QString text; };
    std::vector<Bus> buses;
    // The devices on the bus of an arbiter that can become sensors; nothing and a readable
    // reason when the bus cannot be searched.
    std::function<std::optional<std::vector<FoundDevice>>(uint16_t arbiter, std::string* error)> search;
    // The name a device is given unless the user types another.
    std::function<std::string(const FoundDevice&)> defaultName;
};
struct AdoptChoice {
    uint16_t arbiter = 0;
    struct Device {
        FoundDevice device;
        std::string name; // as typed
    };
    std::vector<Device> devices; // the ticked ones
};

struct NewVariableChoice {
    std::string identifier;
    uint8_t type = VAR_TYPE_FLOAT;
};

struct HostDialogs {
    // The chosen identifier, or nothing when cancelled.
    static std::function<std::optional<std::string>(const PickVariableRequest&)> pickVariable;
    static std::function<std::optional<AddInstanceChoice>(QWidget* parent, const AddInstanceOffer&)> addInstance;
    static std::function<std::optional<NewVariableChoice>(QWidget* parent, uint8_t allowedTypes)> newVariable;
    static std::function<std::optional<AdoptChoice>(QWidget* parent, const AdoptOffer&)> adoptSensors;
    // A line of text (rename), or nothing when cancelled.
    static std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label,
                                                const QString& text)> askText;
    static std::function<bool(QWidget* parent, const QString& title, const QString& question)> confirm;
    // One of several answers: its index, or -1 when cancelled.
    static std::function<int(QWidget* parent, const QString& title, const QString& question,
                             const QStringList& answers)> choose;
    static std::function<void(QWidget* parent, const QString& title, const QString& message)> showError;

    // Puts the real dialogs back.
    static void restoreDefaults();
};

} // namespace zulhost
