// Small helpers of the host kernel: GUID texts, the day-count date-time of the host interface,
// and handing texts to plug-ins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QDateTime>
#include <QString>

#include "ZULTypes.h"

namespace zulhost {

// "{CED1D815-2477-4B05-8F65-0E4475913063}", upper case.
std::string guidToString(const ZULGUID& guid);
// Accepts the form above with or without braces, any letter case.
std::optional<ZULGUID> guidFromString(const std::string& text);
bool isNullGuid(const ZULGUID& guid);

// Date-times cross the interface as days since 1899-12-30, local time; the fraction is the time
// of day.
double toDayCount(const QDateTime& local);
QDateTime fromDayCount(double days);
double nowDayCount();

// The locale's short date and its long time without a time zone, as users see times.
QString formatDayCount(double days);

// mkdir -p, owner-only for the folders it makes; false when the folder is not there afterwards.
bool makeFolders(const std::string& folder);

// A copy of `text` on the C heap: plug-ins free what the host hands out with free().
char* heapText(const std::string& text);

// The shortest text that reads back as the same float or double.
std::string formatFloat(float value);
std::string formatDouble(double value);

// Names of variable types, "boolean" ... "datetime"; empty for an unknown type.
const char* variableTypeName(uint8_t type);
std::optional<uint8_t> variableTypeFromName(const std::string& name);

} // namespace zulhost
