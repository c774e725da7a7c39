// Helpers shared by the framework tests: loading a plug-in library, finding the windows a plug-in
// made, and reading its description record.
#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "ZULTypes.h"

namespace test {

// A shared library opened with dlopen and closed with the holder. Empty when it cannot be opened.
class Library {
public:
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    void* symbol(const char* name) const;
    // dlclose now; true when the library is no longer loaded afterwards.
    bool Unload();

private:
    std::string path_;
    void* handle_ = nullptr;
    std::string error_;
};

// Is the library at `path` loaded in this process?
bool IsLoaded(const std::string& path);

// The visible or hidden top-level widgets with this object name.
QWidgetList TopLevelWidgets(const QString& objectName);

// Text files for the tests, in a folder of their own that is removed afterwards.
std::string ReadFile(const QString& path);
bool FileExists(const QString& path);
void WriteFile(const QString& path, const std::string& bytes);

// The 16 bytes of a GUID written as text, "{CED1D815-2477-4B05-8F65-0E4475913063}", as it lies in
// memory on this platform (the first three groups little-endian).
std::vector<uint8_t> GuidBytes(const std::string& text);

// A module description as the host must find it.
struct ExpectedDescription {
    std::string moduleGuid;
    uint8_t kind;
    std::vector<std::string> parentGuids;
    std::string name;
    std::string description;
    double dateStamp;
};

// Checks a description record byte by byte at the offsets of the 64-bit layout (GUIDs 0 and 16,
// kind 32, parents from 33, zero to 119, the four text pointers from 120, version at 152, date at
// 160, the three entries from 168, zero from 192 to 199). The entries must lie in `library`.
void ExpectDescriptionBytes(const void* record, const ExpectedDescription& expected, const std::string& library);

// The names of the dynamic symbols a shared library defines itself (nm -D --defined-only).
std::vector<std::string> DefinedDynamicSymbols(const std::string& library);

} // namespace test
