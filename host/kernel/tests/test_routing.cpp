// Routing: who receives a message, by the sender's tree and the target set; delivery is
// synchronous, re-entrant, and survives receivers being deleted meanwhile.
#include <algorithm>
#include <thread>

#include "HostTestSupport.h"

namespace zulhost::test {
namespace {

// Tree A: io1 <- splitter <- devA1, and devA2 directly on io1.
// Tree B: io2 <- devB. devLoose hangs on nothing.
class HostRouting : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        io1 = create(kTestIOGuid, "io1");
        splitter = create(kTestSplitterGuid, "splitter", io1);
        devA1 = create(kTestDeviceGuid, "devA1", splitter);
        devA2 = create(kTestDeviceGuid, "devA2", io1);
        io2 = create(kTestIOGuid, "io2");
        devB = create(kTestDeviceGuid, "devB", io2);
        devLoose = create(kTestDeviceGuid, "devLoose");
        plugins_.clear();
    }
    ZULResult sendFrom(uint16_t from, ZULTargets targets, int32_t message, int32_t data = 0)
    {
        TestPluginApi& api = from == io1 || from == io2 ? plugins_.io() : from == splitter ? plugins_.splitter() : plugins_.device();
        return api.send(from, targets, message, data, 0);
    }
    static std::vector<uint16_t> sorted(std::vector<uint16_t> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }

public:
    uint16_t io1 = 0, splitter = 0, devA1 = 0, devA2 = 0, io2 = 0, devB = 0, devLoose = 0;
};

TEST_F(HostRouting, TargetSetWithinTheSendersTree)
{
    struct Case {
        const char* what;
        uint16_t HostRouting::*sender;
        ZULTargets targets;
        std::vector<uint16_t HostRouting::*> receivers;
    };
    const std::vector<Case> cases = {
        {"device upstream reaches its port and the splitter", &HostRouting::devA1, TARGETS_UPSTREAM,
         {&HostRouting::io1, &HostRouting::splitter}},
        {"a device on the port reaches the splitter of another branch", &HostRouting::devA2, TARGETS_UPSTREAM,
         {&HostRouting::io1, &HostRouting::splitter}},
        {"port downstream reaches the whole tree below it", &HostRouting::io1, TARGETS_DOWNSTREAM,
         {&HostRouting::splitter, &HostRouting::devA1, &HostRouting::devA2}},
        {"the sender never receives its own message", &HostRouting::splitter, TARGETS_DOWNSTREAM,
         {&HostRouting::devA1, &HostRouting::devA2}},
        {"devices only, from a device", &HostRouting::devA1, ZULTargets(1u << MODULE_KIND_DEVICE), {&HostRouting::devA2}},
        {"I/O only, from the only I/O instance of the tree", &HostRouting::io1, ZULTargets(1u << MODULE_KIND_IO), {}},
        {"empty target set", &HostRouting::devA1, 0, {}},
        {"kinds no module has", &HostRouting::devA1, 0xF1, {}},
        {"the other tree", &HostRouting::io2, TARGETS_DOWNSTREAM, {&HostRouting::devB}},
        {"the other tree, upstream", &HostRouting::devB, TARGETS_UPSTREAM, {&HostRouting::io2}},
        {"every kind from the other tree", &HostRouting::devB, 0xFF, {&HostRouting::io2}},
        {"an unconnected device is a tree of its own", &HostRouting::devLoose, 0xFF, {}},
    };
    for (const Case& c : cases) {
        plugins_.clear();
        const uint16_t sender = this->*c.sender;
        EXPECT_EQ(sendFrom(sender, c.targets, MSG_SESSION_REQUEST, 77), ZUL_OK) << c.what;
        std::vector<uint16_t> expected;
        for (auto r : c.receivers) expected.push_back(this->*r);
        EXPECT_EQ(sorted(plugins_.receivers()), sorted(expected)) << c.what;
        for (const TestEvent& e : plugins_.events("Receive")) {
            EXPECT_EQ(e.sender, sender) << c.what;
            EXPECT_EQ(e.targets, c.targets) << c.what;
            EXPECT_EQ(e.message, MSG_SESSION_REQUEST) << c.what;
            EXPECT_EQ(e.data, 77) << c.what;
        }
    }
}

TEST_F(HostRouting, FollowsConnectionChanges)
{
    IZULInstanceControl* c = control();
    ASSERT_EQ(c->ConnectInstance(devLoose, io2), ZUL_OK);
    sendFrom(io2, TARGETS_DOWNSTREAM, MSG_SESSION_GRANT, devLoose);
    EXPECT_EQ(sorted(plugins_.receivers()), sorted({devB, devLoose}));

    plugins_.clear();
    ASSERT_EQ(c->DisconnectInstance(devB), ZUL_OK);
    sendFrom(io2, TARGETS_DOWNSTREAM, MSG_SESSION_GRANT, devLoose);
    EXPECT_EQ(plugins_.receivers(), std::vector<uint16_t>{devLoose});
}

TEST_F(HostRouting, ReceiverMaySendBeforeTheFirstSendReturns)
{
    // The arbiter pattern: a request arrives, the grant goes out from inside the receive entry,
    // and the granted device answers from inside that.
    plugins_.io().onReceive = [&](uint16_t self, uint16_t, int32_t message, int32_t) {
        if (message == MSG_SESSION_REQUEST) plugins_.io().send(self, TARGETS_DOWNSTREAM, MSG_SESSION_GRANT, devA1, 0);
    };
    plugins_.device().onReceive = [&](uint16_t self, uint16_t, int32_t message, int32_t data) {
        if (message == MSG_SESSION_GRANT && data == self) plugins_.device().send(self, TARGETS_UPSTREAM, MSG_SESSION_READY, 0, 0);
    };
    sendFrom(devA1, 1u << MODULE_KIND_IO, MSG_SESSION_REQUEST);

    std::vector<std::pair<uint16_t, int32_t>> seen;
    for (auto& e : plugins_.events("Receive")) seen.emplace_back(e.instance, e.message);
    // The whole exchange happens inside the first send: the request, the grant to every device
    // of the tree, and the ready message of the granted one.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.front(), std::make_pair(io1, MSG_SESSION_REQUEST));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::make_pair(io1, MSG_SESSION_READY)), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::make_pair(devA2, MSG_SESSION_GRANT)), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::make_pair(devA1, MSG_SESSION_GRANT)), 1);
}

TEST_F(HostRouting, InstanceDeletedDuringDeliveryIsKeptAliveAndReceivesNothingMore)
{
    // io1's downstream order is the splitter, then devA2, then devA1. The splitter deletes
    // itself and devA2 while it is being called.
    bool destroyedInsideCall = false;
    int referencesInsideCall = -1;
    plugins_.splitter().onReceive = [&](uint16_t self, uint16_t, int32_t, int32_t) {
        EXPECT_EQ(control()->DeleteInstance(self), ZUL_OK);
        EXPECT_EQ(control()->DeleteInstance(devA2), ZUL_OK);
        referencesInsideCall = plugins_.splitter().references(self);
        destroyedInsideCall = !plugins_.events("Destroy").empty();
    };
    ASSERT_EQ(sendFrom(io1, TARGETS_DOWNSTREAM, MSG_SESSION_GRANT), ZUL_OK);

    EXPECT_FALSE(destroyedInsideCall);
    EXPECT_GE(referencesInsideCall, 1);
    std::vector<uint16_t> received = plugins_.receivers();
    EXPECT_EQ(std::count(received.begin(), received.end(), devA2), 0) << "deleted before its turn";
    EXPECT_EQ(std::count(received.begin(), received.end(), devA1), 1);
    // Both went away once the delivery let go of them.
    std::vector<uint16_t> destroyed;
    for (auto& e : plugins_.events("Destroy")) destroyed.push_back(e.instance);
    EXPECT_EQ(sorted(destroyed), sorted({splitter, devA2}));

    plugins_.clear();
    plugins_.splitter().onReceive = nullptr;
    EXPECT_EQ(host_->send(splitter, 0xFF, 1, 0, 0), ZUL_E_FAIL) << "a deleted sender sends nothing";
    // devA1 lost its parent with the splitter: io1's tree is io1 alone now.
    sendFrom(io1, TARGETS_DOWNSTREAM, MSG_SESSION_GRANT);
    EXPECT_TRUE(plugins_.receivers().empty());
    ASSERT_TRUE(host_->instance(devA1));
    EXPECT_EQ(host_->instance(devA1)->parent, 0);
}

TEST(HostRoutingLoop, LoopInTheStoredTreeHangsNothing)
{
    // A tree edited by hand into a loop: 10 below 11, 11 below 10.
    TestPlugins plugins;
    TempFolder folder;
    {
        auto store = HostStore::open(folder.file("zulkernel.db"));
        ASSERT_TRUE(store->insertInstance({10, kTestSplitterGuid, "a", 11}));
        ASSERT_TRUE(store->insertInstance({11, kTestDeviceGuid, "b", 10}));
    }
    HostKernel kernel(testConfig(folder.path()));
    kernel.start();
    ASSERT_TRUE(kernel.instance(10) && kernel.instance(11));
    EXPECT_EQ(plugins.device().send(11, 0xFF, MSG_SESSION_REQUEST, 0, 0), ZUL_OK);
    EXPECT_EQ(plugins.receivers(), std::vector<uint16_t>{10});
    const uint16_t io = [&] {
        TZULModuleInstance* r = nullptr;
        EXPECT_EQ(kernel.createInstance(kTestIOGuid, "io", 0, &r), ZUL_OK);
        return r ? r->InstanceID : 0;
    }();
    EXPECT_EQ(kernel.connectInstance(10, io), ZUL_OK) << "connecting out of the loop breaks it";
    kernel.shutdown();
    EXPECT_EQ(plugins.events("Destroy").size(), 3u);
}

TEST_F(HostRouting, InstanceWithoutReceiveHandlerIsSkipped)
{
    plugins_.device().noReceiveHandler = true;
    const uint16_t mute = create(kTestDeviceGuid, "mute", io2);
    plugins_.device().noReceiveHandler = false;
    sendFrom(io2, TARGETS_DOWNSTREAM, MSG_SESSION_GRANT);
    EXPECT_EQ(plugins_.receivers(), std::vector<uint16_t>{devB});
    EXPECT_NE(mute, 0);
}

TEST_F(HostRouting, SendsFromSeveralThreadsAllArrive)
{
    constexpr int kThreads = 4, kEach = 250;
    std::atomic<int> arrived{0};
    plugins_.io().onReceive = [&](uint16_t, uint16_t, int32_t, int32_t) { ++arrived; };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) plugins_.device().send(devB, TARGETS_UPSTREAM, MSG_SESSION_READY, i, 0);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(arrived.load(), kThreads * kEach);
}

} // namespace
} // namespace zulhost::test
