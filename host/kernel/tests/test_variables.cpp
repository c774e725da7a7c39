// IZULVariableManager: typed variables, sets of the wrong type or of unknown identifiers fail
// and are logged once, values and times persist, reader threads may set values.
#include <cstdlib>
#include <thread>

#include "HostTestSupport.h"
#include "HostUtil.h"
#include "ZULDateTime.h"

namespace zulhost::test {
namespace {

using HostVariables = KernelFixture;

static int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

TEST_F(HostVariables, EachTypeTakesItsOwnSetOnly)
{
    IZULVariableManager* v = variables();
    ASSERT_EQ(v->CreateVariable("Door.Open", VAR_TYPE_BOOLEAN), ZUL_OK);
    ASSERT_EQ(v->CreateVariable("Boiler.Starts", VAR_TYPE_INTEGER), ZUL_OK);
    ASSERT_EQ(v->CreateVariable("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    ASSERT_EQ(v->CreateVariable("Status", VAR_TYPE_STRING), ZUL_OK);
    ASSERT_EQ(v->CreateVariable("LastRun", VAR_TYPE_DATETIME), ZUL_OK);

    struct Case {
        const char* id;
        uint8_t type;
    };
    const Case cases[] = {{"Door.Open", VAR_TYPE_BOOLEAN},
                          {"Boiler.Starts", VAR_TYPE_INTEGER},
                          {"Kitchen.Temp", VAR_TYPE_FLOAT},
                          {"Status", VAR_TYPE_STRING},
                          {"LastRun", VAR_TYPE_DATETIME}};
    for (const Case& c : cases) {
        uint8_t type = 99;
        ASSERT_EQ(v->GetVariableType(c.id, &type), ZUL_OK);
        EXPECT_EQ(type, c.type);
        // Only the set of the variable's own type succeeds.
        EXPECT_EQ(ZULSucceeded(v->SetVariableBoolean(c.id, true)), c.type == VAR_TYPE_BOOLEAN) << c.id;
        EXPECT_EQ(ZULSucceeded(v->SetVariableInteger(c.id, 12)), c.type == VAR_TYPE_INTEGER) << c.id;
        EXPECT_EQ(ZULSucceeded(v->SetVariableFloat(c.id, 21.5f)), c.type == VAR_TYPE_FLOAT) << c.id;
        EXPECT_EQ(ZULSucceeded(v->SetVariableString(c.id, "ok")), c.type == VAR_TYPE_STRING) << c.id;
        EXPECT_EQ(ZULSucceeded(v->SetVariableDateTime(c.id, 46374.5)), c.type == VAR_TYPE_DATETIME) << c.id;
    }

    bool b = false;
    int32_t i = 0;
    float f = 0;
    double t = 0;
    EXPECT_EQ(v->GetVariableBoolean("Door.Open", &b), ZUL_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(v->GetVariableInteger("Boiler.Starts", &i), ZUL_OK);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(v->GetVariableFloat("Kitchen.Temp", &f), ZUL_OK);
    EXPECT_EQ(f, 21.5f);
    EXPECT_EQ(v->GetVariableDateTime("LastRun", &t), ZUL_OK);
    EXPECT_EQ(t, 46374.5);
    char* text = nullptr;
    ASSERT_EQ(v->GetVariableString("Status", &text), ZUL_OK);
    EXPECT_STREQ(text, "ok");
    std::free(text);
    ASSERT_EQ(v->GetVariableString("Kitchen.Temp", &text), ZUL_OK) << "any value reads as text";
    EXPECT_STREQ(text, "21.5");
    std::free(text);

    // A get of the wrong type fails and leaves the out value alone.
    f = -1;
    EXPECT_EQ(v->GetVariableFloat("Boiler.Starts", &f), ZUL_E_FAIL);
    EXPECT_EQ(f, -1);
    int32_t count = 0;
    ASSERT_EQ(v->GetVariableCount(&count), ZUL_OK);
    EXPECT_EQ(count, 5);
}

TEST_F(HostVariables, UnknownIdentifierFailsAndIsLoggedOncePerRun)
{
    IZULVariableManager* v = variables();
    ASSERT_EQ(v->CreateVariable("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(v->SetVariableFloat("Cellar.Temp", 12.0f), ZUL_E_FAIL);
        EXPECT_EQ(v->SetVariableInteger("Kitchen.Temp", 3), ZUL_E_FAIL);
    }
    EXPECT_EQ(v->VariableExists("Cellar.Temp"), ZUL_E_FAIL);
    EXPECT_EQ(v->VariableExists("Kitchen.Temp"), ZUL_OK);
    double when = 7;
    EXPECT_EQ(v->GetVariableChanged("Cellar.Temp", &when), ZUL_E_FAIL);
    EXPECT_EQ(when, 7);

    const std::string log = readFile(host_.DataFolder().file("zulkernel.log"));
    EXPECT_EQ(occurrences(log, "ERROR [Variables] set of unknown variable \"Cellar.Temp\""), 1) << log;
    EXPECT_EQ(occurrences(log, "ERROR [Variables] variable \"Kitchen.Temp\" is of type float, not integer"), 1) << log;
    float f = 0;
    ASSERT_EQ(v->GetVariableFloat("Kitchen.Temp", &f), ZUL_OK);
    EXPECT_EQ(f, 0.0f) << "a failed set changes nothing";
}

TEST_F(HostVariables, CreateRefusesDuplicatesBadTypesAndBadIdentifiers)
{
    IZULVariableManager* v = variables();
    ASSERT_EQ(v->CreateVariable("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    EXPECT_EQ(v->CreateVariable("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_E_FAIL);
    EXPECT_EQ(v->CreateVariable("kitchen.temp", VAR_TYPE_INTEGER), ZUL_E_FAIL) << "identifiers ignore letter case";
    EXPECT_EQ(v->CreateVariable("Other", 5), ZUL_E_FAIL);
    EXPECT_EQ(v->CreateVariable("", VAR_TYPE_FLOAT), ZUL_E_FAIL);
    EXPECT_EQ(v->CreateVariable("Line\nBreak", VAR_TYPE_FLOAT), ZUL_E_FAIL);
    EXPECT_EQ(v->SetVariableFloat("KITCHEN.TEMP", 19.0f), ZUL_OK);
    EXPECT_EQ(v->DeleteVariable("Kitchen.Temp"), ZUL_OK);
    EXPECT_EQ(v->DeleteVariable("Kitchen.Temp"), ZUL_E_FAIL);
}

TEST_F(HostVariables, ValueAndTimeOfChangePersist)
{
    IZULVariableManager* v = variables();
    ASSERT_EQ(v->CreateVariable("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    const double before = ZULNow();
    ASSERT_EQ(v->SetVariableFloat("Kitchen.Temp", -10.125f), ZUL_OK);
    double when = 0;
    ASSERT_EQ(v->GetVariableChanged("Kitchen.Temp", &when), ZUL_OK);
    EXPECT_GE(when, before - 1.0 / 86400);
    EXPECT_LE(when, ZULNow() + 1.0 / 86400);

    restart();
    float f = 0;
    double again = 0;
    ASSERT_EQ(variables()->GetVariableFloat("Kitchen.Temp", &f), ZUL_OK);
    EXPECT_EQ(f, -10.125f);
    ASSERT_EQ(variables()->GetVariableChanged("Kitchen.Temp", &again), ZUL_OK);
    EXPECT_EQ(again, when);
}

TEST_F(HostVariables, ReaderThreadsSetValuesConcurrently)
{
    IZULVariableManager* v = variables();
    for (int t = 0; t < 4; ++t) ASSERT_EQ(v->CreateVariable(("Sensor" + std::to_string(t)).c_str(), VAR_TYPE_FLOAT), ZUL_OK);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string id = "Sensor" + std::to_string(t);
            for (int k = 1; k <= 50; ++k)
                if (ZULFailed(v->SetVariableFloat(id.c_str(), float(k)))) ++failures;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < 4; ++t) {
        float f = 0;
        ASSERT_EQ(v->GetVariableFloat(("Sensor" + std::to_string(t)).c_str(), &f), ZUL_OK);
        EXPECT_EQ(f, 50.0f);
    }
}

TEST(HostVariablesHeadless, EveryValueWrittenIsOneLogLine)
{
    TempFolder folder;
    KernelConfig config = testConfig(folder.path(), true);
    config.logVariableChanges = true;
    HostKernel kernel(config);
    kernel.start();
    ZULPtr<IZULVariableManager> v;
    ASSERT_EQ(kernel.kernel()->QueryInterface(IID_IZULVariableManager, v.putVoid()), ZUL_OK);
    ASSERT_EQ(v->CreateVariable("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_OK);
    ASSERT_EQ(v->SetVariableFloat("Kitchen.Temp", 21.5f), ZUL_OK);
    v.reset();
    kernel.shutdown();
    EXPECT_NE(readFile(folder.file("zulkernel.log")).find("INFO  [Variables] Kitchen.Temp = 21.5\n"), std::string::npos);
}

} // namespace
} // namespace zulhost::test
