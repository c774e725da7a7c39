// The host with the two real plug-ins of this build: what their instances learn from the host
// while they are being built.
#include <algorithm>
#include <filesystem>

#include <QApplication>
#include <QPlainTextEdit>

#include "BusGate_Types.h"
#include "HostTestSupport.h"
#include "SensorNode_Types.h"
#include "TestHost.h"

namespace zulhost::test {
namespace {

// Each instance's debug window names its instance: the window asks the host for the name when it
// is built (on first use), and the host answers for an instance even while it is being made.
TEST(HostRealModules, DebugWindowsNameTheirInstances)
{
    const std::string plugins = HOST_PLUGIN_DIR;
    if (!std::filesystem::exists(plugins + "/BusGate.so") || !std::filesystem::exists(plugins + "/SensorNode.so"))
        GTEST_SKIP() << "BusGate.so and SensorNode.so are not built in " << plugins;
    zultest::TestHost host(zultest::TestHostSetup{plugins});
    const uint16_t port = host.AddInstance(MODULE_GUID_BUSGATE, "USB port");
    const uint16_t sensor = host.AddInstance(MODULE_GUID_SENSORNODE, "Kitchen", port);
    ASSERT_TRUE(ZULSucceeded(host.InterfaceOf<IZULTMEX>(port, IID_IZULTMEX)->ShowDebug()));
    ASSERT_TRUE(ZULSucceeded(host.InterfaceOf<IZULOneWire>(sensor, IID_IZULOneWire)->ShowDebug()));

    std::vector<std::pair<QString, QString>> windows; // title, header
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmDebug"))
            windows.emplace_back(w->windowTitle(), w->findChild<QPlainTextEdit*>("mmDebug")->toPlainText());
    ASSERT_EQ(windows.size(), 2u);
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(windows[0].first, QString("Debug Window - #%1 - USB port").arg(port));
    EXPECT_EQ(windows[1].first, QString("Debug Window - #%1 - Kitchen").arg(sensor));
    EXPECT_TRUE(windows[0].second.contains("~Instance Name     : USB port")) << windows[0].second.toStdString();
    EXPECT_TRUE(windows[1].second.contains("~Instance Name     : Kitchen")) << windows[1].second.toStdString();
}

} // namespace
} // namespace zulhost::test
