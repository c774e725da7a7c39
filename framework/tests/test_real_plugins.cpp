// The two plug-in libraries as the host finds them in the plug-in folder: their descriptions byte
// by byte, and their one export.
#include <gtest/gtest.h>

#include <QDateTime>

#include <cstdlib>

#include "TestSupport.h"
#include "UUtils.h"

namespace {

struct Plugin {
    const char* file;
    test::ExpectedDescription description;
    const char* dateText; // what DateStamp stands for, to the second
};

const Plugin kPlugins[] = {
    {"BusGate.so",
     {"{CED1D815-2477-4B05-8F65-0E4475913063}", 1, {}, "TMEX", "Encapsulates the TMEX Drivers", 38418.3153443866},
     "2005-03-07 07:34:05"},
    {"SensorNode.so",
     {"{9317CC5B-4E1D-4440-AF3A-5CC7FB42CCAA}", 3, {"{CED1D815-2477-4B05-8F65-0E4475913063}"}, "OneWire",
      "Implements the OneWire Components", 38418.3154441782},
     "2005-03-07 07:34:14"},
};

std::string PluginPath(const char* file)
{
    const char* dir = std::getenv("ZUL_PLUGIN_DIR");
    return std::string(dir ? dir : ".") + "/" + file;
}

void CheckDescription(const Plugin& plugin)
{
    const std::string path = PluginPath(plugin.file);
    if (!test::FileExists(QString::fromStdString(path))) GTEST_SKIP() << path << " is not built";
    test::Library library(path);
    ASSERT_TRUE(library) << library.error();
    auto entry = reinterpret_cast<ZULModuleInfoEntry>(library.symbol(ZUL_MODULE_INFO_EXPORT));
    ASSERT_NE(entry, nullptr);
    TZULModuleInfo* info = nullptr;
    TZULModuleInfo* again = nullptr;
    ASSERT_EQ(entry(&info), ZUL_OK);
    ASSERT_EQ(entry(&again), ZUL_OK);
    EXPECT_EQ(info, again);
    test::ExpectDescriptionBytes(info, plugin.description, path);

    // The date stamp stands for the moment the table names, to the second.
    const QDateTime stamp = DateTimeToQt(plugin.description.dateStamp);
    EXPECT_EQ(stamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(), plugin.dateText);
}

void CheckExports(const Plugin& plugin)
{
    const std::string path = PluginPath(plugin.file);
    if (!test::FileExists(QString::fromStdString(path))) GTEST_SKIP() << path << " is not built";
    EXPECT_EQ(test::DefinedDynamicSymbols(path), std::vector<std::string>{"ZULModuleInfo"});
}

} // namespace

TEST(FrameworkPlugins, BusGateDescriptionBytes) { CheckDescription(kPlugins[0]); }
TEST(FrameworkPlugins, SensorNodeDescriptionBytes) { CheckDescription(kPlugins[1]); }
TEST(FrameworkPlugins, BusGateExportsZULModuleInfoOnly) { CheckExports(kPlugins[0]); }
TEST(FrameworkPlugins, SensorNodeExportsZULModuleInfoOnly) { CheckExports(kPlugins[1]); }
