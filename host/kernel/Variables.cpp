#include "Variables.h"

#include <QDateTime>

#include "History.h"
#include "HistoryWriter.h"
#include "HostLog.h"
#include "HostRules.h"
#include "HostUtil.h"
#include "ZULDateTime.h"

namespace zulhost {

static const char* const kVariables = "Variables";

Variables::Variables(HostStore& store, HistoryStore& history, HistoryWriter& historyWriter, HostLog& log, bool logChanges)
    : store_(store), history_(history), historyWriter_(historyWriter), log_(log), logChanges_(logChanges)
{
}

ZULResult Variables::create(const std::string& identifier, uint8_t type, std::string* error)
{
    if (auto problem = identifierProblem(identifier); problem != IdentifierProblem::None) {
        if (error) *error = identifierProblemText(problem);
        return ZUL_E_FAIL;
    }
    if (type > VAR_TYPE_DATETIME) {
        if (error) *error = "variable type " + std::to_string(type) + " is unknown";
        return ZUL_E_FAIL;
    }
    if (store_.variable(identifier)) {
        if (error) *error = "a variable \"" + identifier + "\" exists already";
        return ZUL_E_FAIL;
    }
    if (!store_.createVariable(identifier, type, ZULNow())) {
        if (error) *error = "the variable could not be stored";
        return ZUL_E_FAIL;
    }
    log_.info(kVariables, "variable " + identifier + " (" + variableTypeName(type) + ") created");
    emit listChanged();
    return ZUL_OK;
}

ZULResult Variables::remove(const std::string& identifier, bool deleteHistory)
{
    if (!store_.deleteVariable(identifier)) return ZUL_E_FAIL;
    if (deleteHistory) {
        // Values still queued would bring the history back.
        historyWriter_.flush();
        history_.remove(identifier);
    }
    log_.info(kVariables, "variable " + identifier + " deleted" + (deleteHistory ? " with its history" : ""));
    emit listChanged();
    return ZUL_OK;
}

void Variables::reportFailure(const std::string& identifier, const std::string& why)
{
    {
        std::lock_guard lock(reportedMutex_);
        if (!reported_.insert(foldCase(identifier)).second) return;
    }
    log_.error(kVariables, why + " (further failures for this identifier are not logged)");
}

ZULResult Variables::set(const char* identifier, uint8_t type, const VariableValue& value)
{
    if (!identifier) return ZUL_E_FAIL;
    const std::string id = identifier;
    if (type == VAR_TYPE_STRING && value.text.size() > kMaxTextValueBytes) {
        reportFailure(id, "the text for variable \"" + id + "\" is longer than " +
                                      std::to_string(kMaxTextValueBytes) + " bytes; the value was not set");
        return ZUL_E_FAIL;
    }
    const QDateTime now = QDateTime::currentDateTime();
    if (!store_.setVariable(id, type, value, ZULDateTimeFromQt(now))) {
        auto existing = store_.variable(id);
        if (!existing)
            reportFailure(id, "set of unknown variable \"" + id + "\"");
        else if (existing->type != type)
            reportFailure(id, "variable \"" + id + "\" is of type " + variableTypeName(existing->type) +
                                          ", not " + variableTypeName(type) + "; the value was not set");
        return ZUL_E_FAIL;
    }
    if (logChanges_) {
        StoredVariable v;
        v.identifier = id;
        v.type = type;
        v.value = value;
        log_.info(kVariables, id + " = " + v.valueText());
    }
    listeners_.notify({id, type, value, now.toMSecsSinceEpoch()});
    return ZUL_OK;
}

} // namespace zulhost
