// Small helpers of the host kernel: GUID texts, folders, number texts and variable type names.
// The date-time and C-heap helpers are the interface package's (ZULDateTime.h, ZULHeap.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "ZULTypes.h"

namespace zulhost {

// "{CED1D815-2477-4B05-8F65-0E4475913063}", upper case.
std::string guidToString(const ZULGUID& guid);
// Accepts the form above with or without braces, any letter case.
std::optional<ZULGUID> guidFromString(const std::string& text);
bool isNullGuid(const ZULGUID& guid);

// mkdir -p, owner-only for the folders it makes; false when the folder is not there afterwards,
// with the reason in `why` ("Permission denied", "/a/b is not a folder").
bool makeFolders(const std::string& folder, std::string* why = nullptr);
// The characters of a UTF-8 text ("°C" is two, in three bytes), and the text with blanks after it
// to `width` characters, for the columns of a listing (a longer text stays whole).
size_t textWidth(const std::string& text);
std::string padded(const std::string& text, size_t width);
// makeFolders for the data folder: none, or "cannot make the data folder F: Permission denied".
std::optional<std::string> makeDataFolder(const std::string& folder);
// Opens `file` to append, made owner-only (0600) when it is new; null when it cannot.
std::FILE* openPrivateForAppend(const std::string& file);
// The warning that `path` can be read by users other than its owner ("... mode 0644 ..."), none
// when it cannot (or does not exist).
std::optional<std::string> readableByOthers(const std::string& path, const std::string& what);

// An integer text as users write it: decimal or 0x hexadecimal (family codes), with a sign.
std::optional<int64_t> parseIntegerText(const std::string& text);

// The shortest text that reads back as the same float or double.
std::string formatFloat(float value);
std::string formatDouble(double value);

// Names of variable types, "boolean" ... "datetime"; empty for an unknown type.
const char* variableTypeName(uint8_t type);
std::optional<uint8_t> variableTypeFromName(const std::string& name);

} // namespace zulhost
