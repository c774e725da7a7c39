// "Add all found sensors" on the real host kernel with both 1-Wire plug-ins of this build and a
// simulated bus behind a real arbiter: the search through the arbiter, the dialog's rows, and the
// sensors and variables made for the ticked devices.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTableWidget>

#include "AdoptDialog.h"
#include "BusGate_Types.h"
#include "Declarations.h"
#include "HostDialogs.h"
#include "MainWindow.h"
#include "NewSensor.h"
#include "OneWireRomId.h"
#include "SensorNode_Types.h"
#include "TestHost.h"
#include "test_bus_support.h"

namespace zulhost {
namespace {

constexpr uint8_t kDs18b20 = 0x28;

zultest::TestHostSetup windowSide()
{
    zultest::TestHostSetup setup;
    setup.headless = false;
    return setup;
}

class AdoptSensors : public testing::Test {
protected:
    void TearDown() override { HostDialogs::restoreDefaults(); }

    // The sensor instances under `arbiter`, by ID.
    std::vector<InstanceView> sensorsUnder(uint16_t arbiter)
    {
        std::vector<InstanceView> out;
        for (const InstanceView& v : host_->instances())
            if (v.module == MODULE_GUID_SENSORNODE && v.parent == arbiter) out.push_back(v);
        return out;
    }
    std::string rom(uint64_t serial) { return SimRomText(kDs18b20, serial); }
    std::string kernelRom(uint64_t serial) { return onewire::KernelRomId(rom(serial)); }

    TSimBus bus_{SimDeviceLine(kDs18b20, 0x101, "temperature=20.5") + SimDeviceLine(kDs18b20, 0x102, "temperature=21") +
                 SimDeviceLine(kDs18b20, 0x103, "temperature=22") + SimDeviceLine(kDs18b20, 0x104, "temperature=23")};
    zultest::TestHost host_{windowSide()};
};

TEST_F(AdoptSensors, TickedDevicesBecomeSensorsWithTheirVariablesAndAHeldDeviceIsNotListed)
{
    const uint16_t arbiter = host_.AddInstance(MODULE_GUID_BUSGATE, "Bus", 0);
    // A sensor that has the fourth device already.
    NewInstance held;
    held.settings = [&](uint16_t id) {
        return writeNewSensorSettings(host_->store(), id, {rom(0x104), kDs18b20, 5, "Old.T", ""});
    };
    ASSERT_EQ(host_->createInstance(MODULE_GUID_SENSORNODE, "Old", arbiter, nullptr, nullptr, held), ZUL_OK);

    MainWindow window(host_.Host());
    std::vector<std::string> listed;
    int asked = 0;
    HostDialogs::adoptSensors = [&](QWidget* parent, const AdoptOffer& offer) -> std::optional<AdoptChoice> {
        ++asked;
        AdoptDialog dialog(parent, offer);
        QTableWidget* rows = dialog.devices();
        for (int r = 0; r < rows->rowCount(); ++r) listed.push_back(rows->item(r, 0)->text().toStdString());
        if (rows->rowCount() != 3) return std::nullopt;
        // 0x101 as offered, 0x102 named by the user, 0x103 left out.
        for (int r = 0; r < rows->rowCount(); ++r) {
            if (rows->item(r, 0)->text().toStdString() == kernelRom(0x102)) rows->item(r, 2)->setText("living room");
            if (rows->item(r, 0)->text().toStdString() == kernelRom(0x103)) rows->item(r, 0)->setCheckState(Qt::Unchecked);
        }
        dialog.show();
        QCoreApplication::processEvents();
        const std::string folder = HOST_SCREENSHOT_DIR;
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(dialog.grab().save(QString::fromStdString(folder + "/host-adopt-dialog.png")));
        return dialog.choice();
    };
    window.adoptSensors();

    ASSERT_EQ(asked, 1);
    std::sort(listed.begin(), listed.end()); // in the bus's search order
    EXPECT_EQ(listed, (std::vector<std::string>{kernelRom(0x101), kernelRom(0x102), kernelRom(0x103)}));
    auto sensors = sensorsUnder(arbiter);
    ASSERT_EQ(sensors.size(), 3u); // "Old" and the two ticked ones
    std::sort(sensors.begin(), sensors.end(), [](const InstanceView& a, const InstanceView& b) { return a.name < b.name; });
    struct Expected {
        std::string name, variable, rom;
    };
    const std::vector<Expected> expected = {
        {"DS18B20 " + kernelRom(0x101), "OneWire." + kernelRom(0x101), rom(0x101)},
        {"Living room", "OneWire.LivingRoom", rom(0x102)},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const InstanceView& s = sensors[i]; // "Old" sorts last
        EXPECT_EQ(s.name, expected[i].name);
        EXPECT_FALSE(s.temporary);
        EXPECT_EQ(host_.StoredText(s.id, SENSORNODE_KEY_DEVICE_ID), expected[i].rom);
        EXPECT_EQ(host_.StoredText(s.id, SENSORNODE_KEY_VARIABLE1), expected[i].variable);
        const auto variable = host_->store().variable(expected[i].variable);
        ASSERT_TRUE(variable);
        EXPECT_EQ(variable->type, VAR_TYPE_FLOAT);
        const auto unit = host_->store().readSetting(s.id, kDeclaredUnitsPath, expected[i].variable);
        ASSERT_TRUE(unit);
        EXPECT_EQ(unit->text, "°C");
    }
    // The search's instance is gone and was never stored.
    for (const InstanceView& v : host_->instances()) EXPECT_FALSE(v.temporary) << v.id;
    EXPECT_EQ(host_->store().instances().size(), 4u);

    // A second time the made ones are not offered again.
    listed.clear();
    HostDialogs::adoptSensors = [&](QWidget* parent, const AdoptOffer& offer) -> std::optional<AdoptChoice> {
        AdoptDialog dialog(parent, offer);
        for (int r = 0; r < dialog.devices()->rowCount(); ++r)
            listed.push_back(dialog.devices()->item(r, 0)->text().toStdString());
        return std::nullopt;
    };
    window.adoptSensors();
    EXPECT_EQ(listed, std::vector<std::string>{kernelRom(0x103)});
}

} // namespace
} // namespace zulhost
