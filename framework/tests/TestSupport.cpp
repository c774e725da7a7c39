/*
 * Loads plug-in libraries, looks up the windows they create and checks the raw bytes of their
 * description records. ExpectDescriptionBytes ties most helpers together: GuidBytes turns GUID
 * text into memory order, At reads typed values at fixed offsets, and LibraryOf with Canonical
 * shows which library an entry pointer lies in. The record's pointers are followed, so its library
 * has to stay loaded during the check. Mismatches are reported through GoogleTest; a failed ASSERT
 * ends only the helper, not the test that called it.
 */
#include "TestSupport.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <QApplication>
#include <QFile>
#include <QFileInfo>

namespace test {

Library::Library(const std::string& path) : path_(path)
{
    // RTLD_NOW makes an unresolved function fail here instead of at its first call, and RTLD_LOCAL
    // keeps the plug-in's symbols out of the lookup for libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) error_ = dlerror();
}

Library::~Library() { Unload(); }

void* Library::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

bool Library::Unload()
{
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    // dlclose gives back just one reference, so the answer is false while anything else in the
    // process still holds the library.
    return !IsLoaded(path_);
}

bool IsLoaded(const std::string& path)
{
    // RTLD_NOLOAD loads nothing, but on success it does add a reference. The dlclose below gives
    // it back; otherwise asking would itself keep the library loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

QWidgetList TopLevelWidgets(const QString& objectName)
{
    QWidgetList found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName) found.append(w);
    return found;
}

std::string ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads like an empty one; FileExists tells a missing file apart.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

bool FileExists(const QString& path) { return QFileInfo::exists(path); }

void WriteFile(const QString& path, const std::string& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes.data(), qint64(bytes.size()));
}

std::vector<uint8_t> GuidBytes(const std::string& text)
{
    std::string hex;
    // Braces and dashes drop out here. For "{CED1D815-2477-4B05-...}" the bytes start CE D1 D8 15
    // 24 77 4B 05, and the swaps below turn them into 15 D8 D1 CE 77 24 05 4B; the last eight stay
    // in written order.
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    EXPECT_EQ(hex.size(), 32u) << text;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    // A wrong length has only been reported above, so this keeps the swaps inside the vector.
    bytes.resize(16);
    std::swap(bytes[0], bytes[3]);
    std::swap(bytes[1], bytes[2]);
    std::swap(bytes[4], bytes[5]);
    std::swap(bytes[6], bytes[7]);
    return bytes;
}

namespace {

template <class T>
T At(const uint8_t* bytes, size_t offset)
{
    T value;
    // Copying the bytes avoids reading through a pointer of the wrong type or alignment.
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

std::string LibraryOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

std::string Canonical(const std::string& path)
{
    // Resolves links and relative parts, so two spellings of one file compare equal; a path that
    // cannot be resolved is returned unchanged.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string r = resolved;
    std::free(resolved);
    return r;
}

} // namespace

void ExpectDescriptionBytes(const void* record, const ExpectedDescription& expected, const std::string& library)
{
    const auto* b = static_cast<const uint8_t*>(record);
    const std::vector<uint8_t> guid = GuidBytes(expected.moduleGuid);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 16), guid) << "ModuleGUID";
    EXPECT_EQ(std::vector<uint8_t>(b + 16, b + 32), guid) << "SecondGUID";
    EXPECT_EQ(b[32], expected.kind) << "ModuleKind";

    // ParentModules from byte 33, 16 bytes each; every other byte up to the text pointers is zero.
    std::vector<uint8_t> parents(120 - 33, 0);
    // Parent i starts at byte 33 + 16 * i. Two parents fill bytes 33 to 64, so 65 to 119 must be
    // zero and a surplus parent in the record fails too. The 87 bytes have room for five.
    for (size_t i = 0; i < expected.parentGuids.size(); ++i) {
        const std::vector<uint8_t> p = GuidBytes(expected.parentGuids[i]);
        std::copy(p.begin(), p.end(), parents.begin() + 16 * i);
    }
    EXPECT_EQ(std::vector<uint8_t>(b + 33, b + 120), parents) << "ParentModules and the zero bytes up to 119";

    const char* vendor = At<const char*>(b, 120);
    const char* web = At<const char*>(b, 128);
    const char* name = At<const char*>(b, 136);
    const char* description = At<const char*>(b, 144);
    // These have to be ASSERTs, since strlen below would read through a null pointer.
    ASSERT_NE(vendor, nullptr);
    ASSERT_NE(web, nullptr);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(description, nullptr);
    EXPECT_GT(std::strlen(vendor), 0u) << "Vendor";
    EXPECT_GT(std::strlen(web), 0u) << "WebAddress";
    EXPECT_STREQ(name, expected.name.c_str());
    EXPECT_STREQ(description, expected.description.c_str());

    const uint8_t version[] = {0x00, 0x01, 0x07, 0x00, 0, 0, 0, 0}; // then 4 zero bytes up to 160
    EXPECT_EQ(std::vector<uint8_t>(b + 152, b + 160), std::vector<uint8_t>(version, version + 8)) << "VersionValue";
    EXPECT_EQ(At<double>(b, 160), expected.dateStamp) << "DateStamp";

    const std::string lib = Canonical(library);
    for (size_t offset : {168u, 176u, 184u}) {
        void* entry = At<void*>(b, offset);
        ASSERT_NE(entry, nullptr) << "entry at " << offset;
        // An entry that resolved to a function of the same name in another library or the test
        // program fails here.
        EXPECT_EQ(Canonical(LibraryOf(entry)), lib) << "entry at " << offset;
    }
    EXPECT_NE(At<void*>(b, 168), At<void*>(b, 176));
    EXPECT_NE(At<void*>(b, 176), At<void*>(b, 184));
    EXPECT_EQ(std::vector<uint8_t>(b + 192, b + 200), std::vector<uint8_t>(8, 0)) << "bytes 192-199";
}

std::vector<std::string> DefinedDynamicSymbols(const std::string& library)
{
    std::vector<std::string> names;
    // Error output is discarded, so a failing nm gives an empty list.
    const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        // "<address> <type> <name>"
        std::istringstream in(line);
        std::string address, type, name;
        // Lines with fewer than three fields are skipped.
        if (in >> address >> type >> name) names.push_back(name);
    }
    pclose(pipe);
    return names;
}

} // namespace test
