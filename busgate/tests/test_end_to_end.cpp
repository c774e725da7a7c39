// The arbiter in the real host kernel: two client instances behind one arbiter ask for the bus;
// the host routes the requests, the grants and the ready messages. The clients never hold the
// bus at the same time, and each request is granted in the order it arrived.
#include <QTest>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "BusGate_Types.h"
#include "TestHost.h"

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
    zultest::TestHost host({.pluginFolder = BUSGATE_E2E_PLUGIN_DIR, .headless = true});
    const uint16_t gate = host.AddInstance(MODULE_GUID_BUSGATE, "Port 1");
    const uint16_t a = host.AddInstance(kGateTestClientGuid, "Client A", gate);
    const uint16_t b = host.AddInstance(kGateTestClientGuid, "Client B", gate);
    ASSERT_FALSE(::testing::Test::HasFailure());

    // The clients' sessions as they log them, from the host's log.
    const std::regex client(R"(\[GateTestClient #(\d+)\] (.*)$)");
    const auto sessionEvents = [&] {
        std::vector<SessionEvent> events;
        for (const std::string& line : host.LogLines()) {
            std::smatch m;
            if (!std::regex_search(line, m, client)) continue;
            const auto id = static_cast<uint16_t>(std::stoi(m[1]));
            if (m[2] == "Got Session!") events.push_back({"grant", id});
            if (m[2] == "Send Ready Signal!") events.push_back({"ready", id});
        }
        return events;
    };
    // The clients' requests, as their update timers would send them.
    for (uint16_t id : {a, b, b, a}) ASSERT_EQ(host->send(id, TARGETS_UPSTREAM, MSG_SESSION_REQUEST, 0, 0), ZUL_OK);

    const auto readies = [&] {
        const std::vector<SessionEvent> events = sessionEvents();
        return std::count_if(events.begin(), events.end(), [](const SessionEvent& e) { return e.what == "ready"; });
    };
    // Four sessions of 1.3 s, each granted at the next tick: well under a minute.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readies() == 4; }, 60000));
    host.Stop();

    const std::vector<SessionEvent> expected = {{"grant", a}, {"ready", a}, {"grant", b}, {"ready", b},
                                                {"grant", b}, {"ready", b}, {"grant", a}, {"ready", a}};
    EXPECT_EQ(sessionEvents(), expected);
    std::vector<std::string> errors;
    for (const std::string& line : host.LogLines())
        if (line.find("ERROR") != std::string::npos) errors.push_back(line);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

} // namespace
