// IZULSettings: every kind round-trips, a failed read leaves the out value alone, paths keep
// keys apart, and everything survives a restart of the kernel.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostTestSupport.h"

namespace zulhost::test {
namespace {

class HostSettings : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        id = create(kTestIOGuid);
    }
    uint16_t id = 0;
    const char* path[1] = {"Settings"};
};

// Writes one value of every kind and checks it reads back through its own Read only.
static void writeAll(IZULSettings* s, uint16_t id, IZULSettings::Path path)
{
    ASSERT_EQ(s->WriteBoolean(id, path, 0, "Bool", true), ZUL_OK);
    ASSERT_EQ(s->WriteInteger(id, path, 0, "Int", -2147483647 - 1), ZUL_OK);
    ASSERT_EQ(s->WriteFloat(id, path, 0, "Float", 21.0625), ZUL_OK);
    ASSERT_EQ(s->WriteString(id, path, 0, "Text", "28A1B2C3D4E5F601 \xC3\xA4"), ZUL_OK);
    ASSERT_EQ(s->WriteString(id, path, 0, "Empty", ""), ZUL_OK);
    ASSERT_EQ(s->WriteInt64(id, path, 0, "Int64", 9007199254740993LL), ZUL_OK);
    ASSERT_EQ(s->WriteDateTime(id, path, 0, "When", 46374.4271527778), ZUL_OK);
}

static void expectAll(IZULSettings* s, uint16_t id, IZULSettings::Path path)
{
    bool b = false;
    int32_t i = 0;
    double f = 0, t = 0;
    int64_t l = 0;
    char* text = nullptr;
    EXPECT_EQ(s->ReadBoolean(id, path, 0, "Bool", &b), ZUL_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(s->ReadInteger(id, path, 0, "Int", &i), ZUL_OK);
    EXPECT_EQ(i, -2147483647 - 1);
    EXPECT_EQ(s->ReadFloat(id, path, 0, "Float", &f), ZUL_OK);
    EXPECT_EQ(f, 21.0625);
    EXPECT_EQ(s->ReadInt64(id, path, 0, "Int64", &l), ZUL_OK);
    EXPECT_EQ(l, 9007199254740993LL);
    EXPECT_EQ(s->ReadDateTime(id, path, 0, "When", &t), ZUL_OK);
    EXPECT_EQ(t, 46374.4271527778);
    ASSERT_EQ(s->ReadString(id, path, 0, "Text", &text), ZUL_OK);
    EXPECT_STREQ(text, "28A1B2C3D4E5F601 \xC3\xA4");
    std::free(text);
    text = nullptr;
    ASSERT_EQ(s->ReadString(id, path, 0, "Empty", &text), ZUL_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    std::free(text);
}

TEST_F(HostSettings, EveryKindReadsBackAndSurvivesARestart)
{
    writeAll(settings(), id, path);
    expectAll(settings(), id, path);
    restart();
    expectAll(settings(), id, path);
}

TEST_F(HostSettings, FailedReadLeavesTheOutValueUnchanged)
{
    writeAll(settings(), id, path);
    IZULSettings* s = settings();
    const char* other[] = {"Other"};
    struct Case {
        const char* what;
        uint16_t id;
        IZULSettings::Path path;
        const char* key;
    };
    const Case cases[] = {
        {"missing key", id, path, "Nothing"},
        {"another path", id, other, "Int"},
        {"another instance", uint16_t(id + 100), path, "Int"},
        {"no key", id, path, nullptr},
    };
    for (const Case& c : cases) {
        bool b = true;
        int32_t i = 4711;
        double f = 1.5, t = 2.5;
        int64_t l = 99;
        char* text = reinterpret_cast<char*>(0x1);
        EXPECT_EQ(s->ReadBoolean(c.id, c.path, 0, c.key, &b), ZUL_E_FAIL) << c.what;
        EXPECT_EQ(s->ReadInteger(c.id, c.path, 0, c.key, &i), ZUL_E_FAIL) << c.what;
        EXPECT_EQ(s->ReadFloat(c.id, c.path, 0, c.key, &f), ZUL_E_FAIL) << c.what;
        EXPECT_EQ(s->ReadString(c.id, c.path, 0, c.key, &text), ZUL_E_FAIL) << c.what;
        EXPECT_EQ(s->ReadInt64(c.id, c.path, 0, c.key, &l), ZUL_E_FAIL) << c.what;
        EXPECT_EQ(s->ReadDateTime(c.id, c.path, 0, c.key, &t), ZUL_E_FAIL) << c.what;
        EXPECT_TRUE(b);
        EXPECT_EQ(i, 4711);
        EXPECT_EQ(f, 1.5);
        EXPECT_EQ(text, reinterpret_cast<char*>(0x1));
        EXPECT_EQ(l, 99);
        EXPECT_EQ(t, 2.5);
    }
    // A key of another kind does not convert: reading "Text" as an integer fails.
    int32_t i = 4711;
    EXPECT_EQ(s->ReadInteger(id, path, 0, "Text", &i), ZUL_E_FAIL);
    EXPECT_EQ(s->ReadInteger(id, path, 0, "Int64", &i), ZUL_E_FAIL);
    EXPECT_EQ(i, 4711);
    char* text = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(s->ReadString(id, path, 0, "Int", &text), ZUL_E_FAIL);
    EXPECT_EQ(text, reinterpret_cast<char*>(0x1));
}

TEST_F(HostSettings, PathsKeepKeysApart)
{
    IZULSettings* s = settings();
    const char* deep[] = {"Settings", "Slots", "1"};
    ASSERT_EQ(s->WriteInteger(id, path, 0, "Minutes", 5), ZUL_OK);
    ASSERT_EQ(s->WriteInteger(id, deep, 2, "Minutes", 7), ZUL_OK);
    ASSERT_EQ(s->WriteInteger(id, nullptr, -1, "Minutes", 9), ZUL_OK) << "the empty path";
    int32_t v = 0;
    ASSERT_EQ(s->ReadInteger(id, deep, 2, "Minutes", &v), ZUL_OK);
    EXPECT_EQ(v, 7);
    ASSERT_EQ(s->ReadInteger(id, path, 0, "Minutes", &v), ZUL_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(host_->store().readSetting(id, "Settings/Slots/1", "Minutes")->integer, 7);

    int32_t count = 0;
    ASSERT_EQ(s->GetKeyCount(id, path, 0, &count), ZUL_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(s->KeyExists(id, path, 0, "Minutes"), ZUL_OK);
    EXPECT_EQ(s->KeyExists(id, path, 0, "Nope"), ZUL_E_FAIL);

    // DeletePath takes the path and everything below it, and nothing beside it.
    ASSERT_EQ(s->DeletePath(id, path, 0), ZUL_OK);
    EXPECT_EQ(s->KeyExists(id, deep, 2, "Minutes"), ZUL_E_FAIL);
    EXPECT_EQ(s->KeyExists(id, path, 0, "Minutes"), ZUL_E_FAIL);
    EXPECT_EQ(s->KeyExists(id, nullptr, -1, "Minutes"), ZUL_OK);

    ASSERT_EQ(s->DeleteKey(id, nullptr, -1, "Minutes"), ZUL_OK);
    EXPECT_EQ(s->DeleteKey(id, nullptr, -1, "Minutes"), ZUL_E_FAIL);
    const char* broken[] = {"Settings", nullptr};
    EXPECT_EQ(s->WriteInteger(id, broken, 1, "Minutes", 1), ZUL_E_FAIL);
}

TEST_F(HostSettings, OverwriteChangesKindAndValue)
{
    IZULSettings* s = settings();
    ASSERT_EQ(s->WriteString(id, path, 0, "Family", "40"), ZUL_OK);
    ASSERT_EQ(s->WriteInteger(id, path, 0, "Family", 40), ZUL_OK);
    int32_t v = 0;
    EXPECT_EQ(s->ReadInteger(id, path, 0, "Family", &v), ZUL_OK);
    EXPECT_EQ(v, 40);
    EXPECT_EQ(host_->store().settings(id).size(), 1u);
}

TEST_F(HostSettings, WritesForInstancesThatDoNotExistFail)
{
    EXPECT_EQ(settings()->WriteInteger(4711, path, 0, "Minutes", 1), ZUL_E_FAIL);
    EXPECT_TRUE(host_->store().settings(4711).empty());
    EXPECT_EQ(settings()->DeleteInstanceSettings(4711), ZUL_E_FAIL);
}

// The host follows what instances write (a sensor's health) through the listeners: told of
// every change the store took, with the instance, path and key; never of a refused one.
TEST_F(HostSettings, ListenersHearOfEveryStoredChangeAndNoRefusedOne)
{
    std::vector<std::string> heard;
    const int handle = host_->settingListeners().add([&](const SettingChange& c) {
        heard.push_back(std::to_string(c.instance) + " " + c.path + " " + c.key);
    });
    const char* health[2] = {"Health", "Bus"};
    const std::string n = std::to_string(id);
    ASSERT_EQ(settings()->WriteInteger(id, health, 0, "Failures", 2), ZUL_OK);
    ASSERT_EQ(settings()->WriteString(id, health, 1, "LastCause", "short"), ZUL_OK);
    ASSERT_EQ(settings()->DeleteKey(id, health, 0, "Failures"), ZUL_OK);
    ASSERT_EQ(settings()->DeletePath(id, health, 0), ZUL_OK);
    ASSERT_EQ(settings()->DeleteInstanceSettings(id), ZUL_OK);
    EXPECT_EQ(settings()->WriteInteger(4711, health, 0, "Failures", 1), ZUL_E_FAIL);
    EXPECT_EQ(settings()->WriteInteger(id, health, 0, "", 1), ZUL_E_FAIL);
    host_->settingListeners().remove(handle);
    ASSERT_EQ(settings()->WriteInteger(id, health, 0, "Failures", 0), ZUL_OK);
    EXPECT_EQ(heard, (std::vector<std::string>{n + " Health Failures", n + " Health/Bus LastCause",
                                               n + " Health Failures", n + " Health ", n + "  "}));
}

} // namespace
} // namespace zulhost::test
