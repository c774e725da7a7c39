// The arbiter in the real host kernel: two client instances behind one arbiter ask for the bus;
// the host routes the requests, the grants and the ready messages. The clients never hold the
// bus at the same time, and each request is granted in the order it arrived.
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "BusGate_Types.h"
#include "HostKernel.h"

namespace {

constexpr ZULGUID kGateTestClientGuid = {0x6A7E0C11, 0xE2E0, 0x4B05, {0x9A, 0x7E, 0x00, 0x00, 0x00, 0x00, 0xC1, 0x1E}};

struct SessionEvent {
    std::string what; // "grant" or "ready"
    uint16_t id;
    bool operator==(const SessionEvent&) const = default;
};

void PrintTo(const SessionEvent& e, std::ostream* os) { *os << e.what << " #" << e.id; }

TEST(BusGateEndToEnd, TwoClientsTakeTurnsInArrivalOrder)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    zulhost::KernelConfig config;
    config.dataFolder = data.path().toStdString();
    config.pluginFolder = BUSGATE_E2E_PLUGIN_DIR;
    config.headless = true;
    config.logToStandardError = false;
    zulhost::HostKernel kernel(config);

    std::mutex mutex;
    std::vector<SessionEvent> events;
    std::vector<std::string> errors;
    const std::regex client(R"(\[GateTestClient #(\d+)\] (.*)$)");
    kernel.log().addListener([&](const std::string& line) {
        std::smatch m;
        if (line.find("ERROR") != std::string::npos) {
            std::lock_guard lock(mutex);
            errors.push_back(line);
        }
        if (!std::regex_search(line, m, client)) return;
        const auto id = static_cast<uint16_t>(std::stoi(m[1]));
        std::lock_guard lock(mutex);
        if (m[2] == "Got Session!") events.push_back({"grant", id});
        if (m[2] == "Send Ready Signal!") events.push_back({"ready", id});
    });
    kernel.start();

    std::string error;
    TZULModuleInstance* record = nullptr;
    ASSERT_EQ(kernel.createInstance(MODULE_GUID_BUSGATE, "Port 1", 0, &record, &error), ZUL_OK) << error;
    const uint16_t gate = record->InstanceID;
    ASSERT_EQ(kernel.createInstance(kGateTestClientGuid, "Client A", gate, &record, &error), ZUL_OK) << error;
    const uint16_t a = record->InstanceID;
    ASSERT_EQ(kernel.createInstance(kGateTestClientGuid, "Client B", gate, &record, &error), ZUL_OK) << error;
    const uint16_t b = record->InstanceID;

    // The clients' requests, as their update timers would send them.
    for (uint16_t id : {a, b, b, a}) ASSERT_EQ(kernel.send(id, TARGETS_UPSTREAM, MSG_SESSION_REQUEST, 0, 0), ZUL_OK);

    const auto readies = [&] {
        std::lock_guard lock(mutex);
        return std::count_if(events.begin(), events.end(), [](const SessionEvent& e) { return e.what == "ready"; });
    };
    // Four sessions of 1.3 s, each granted at the next tick: well under a minute.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readies() == 4; }, 60000));
    kernel.shutdown();

    const std::vector<SessionEvent> expected = {{"grant", a}, {"ready", a}, {"grant", b}, {"ready", b},
                                                {"grant", b}, {"ready", b}, {"grant", a}, {"ready", a}};
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

} // namespace
