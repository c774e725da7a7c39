// The host's variables: made, deleted and written here, kept in the store. Every value written
// goes to the listeners once (the history, the window, MQTT): the one way a change travels. A
// listener is told on the writer's thread and must not block. [any thread]
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include <QObject>

#include "HostStore.h"
#include "VariableListeners.h"
#include "ZULTypes.h"

namespace zulhost {

class HistoryStore;
class HistoryWriter;
class HostLog;

class Variables : public QObject {
    Q_OBJECT
public:
    // `logChanges`: one log line per value written (headless).
    Variables(HostStore& store, HistoryStore& history, HistoryWriter& historyWriter, HostLog& log, bool logChanges);

    ZULResult create(const std::string& identifier, uint8_t type, std::string* error = nullptr);
    // Deletes the variable; its history stays unless `deleteHistory`.
    ZULResult remove(const std::string& identifier, bool deleteHistory = false);
    // A value written by a plug-in; a failure is logged once per identifier and run. A store that
    // cannot take it now keeps it in memory: it is set, told and queued all the same.
    ZULResult set(const char* identifier, uint8_t type, const VariableValue& value);

    // Told of every value written.
    VariableListeners& listeners() { return listeners_; }

signals:
    void listChanged(); // a variable was made or deleted

private:
    void reportFailure(const std::string& identifier, const std::string& why);

    HostStore& store_;
    HistoryStore& history_;
    HistoryWriter& historyWriter_;
    HostLog& log_;
    const bool logChanges_;
    VariableListeners listeners_;
    std::mutex reportedMutex_;
    std::set<std::string> reported_; // one log line per identifier and run
};

} // namespace zulhost
