// The variable selector, used the way a configuration page uses it: a temporary PickList
// instance, SelectVariable through IZULPickList, then DeleteInstance.
#include <cstdlib>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "HostDialogs.h"
#include "HostTestSupport.h"
#include "PickList.h"
#include "PickVariableDialog.h"

namespace zulhost::test {
namespace {

class HostPickList : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        variables()->CreateVariable("Kitchen.Temp", VAR_TYPE_FLOAT);
        variables()->CreateVariable("Cellar.Temp", VAR_TYPE_FLOAT);
        variables()->CreateVariable("Status", VAR_TYPE_STRING);
    }
    void TearDown() override
    {
        HostDialogs::restoreDefaults();
        KernelFixture::TearDown();
    }

    // What a plug-in's page does: returns SelectVariable's result and the chosen text.
    ZULResult pickVariable(uint8_t allowed, std::string* chosen, uint16_t* temporaryId = nullptr)
    {
        IZULInstanceControl* c = control();
        TZULModuleInstance* record = nullptr;
        ZULResult r = c->CreateInstance(MODULE_GUID_PICKLIST, &record, 0);
        if (ZULFailed(r)) return r;
        const uint16_t id = record->InstanceID;
        if (temporaryId) *temporaryId = id;
        ZULPtr<IZULPickList> pick = ZULPtr<IZULPickList>::query(record->Module, IID_IZULPickList);
        if (!pick) {
            c->DeleteInstance(id);
            return ZUL_E_FAIL;
        }
        char* text = reinterpret_cast<char*>(0x1);
        r = pick->SelectVariable(allowed, &text);
        if (ZULSucceeded(r)) {
            *chosen = text;
            std::free(text);
        } else {
            EXPECT_EQ(text, reinterpret_cast<char*>(0x1)) << "a failed choice hands out nothing";
        }
        c->DeleteInstance(id);
        return r;
    }
};

TEST_F(HostPickList, ChosenVariableOfAnAllowedType)
{
    std::vector<std::string> offered;
    HostDialogs::pickVariable = [&](const PickVariableRequest& r) -> std::optional<std::string> {
        for (auto& v : r.variables) offered.push_back(v.identifier);
        EXPECT_EQ(livePickListInstances(), 1);
        return "Kitchen.Temp";
    };
    std::string chosen;
    uint16_t temporary = 0;
    ASSERT_EQ(pickVariable(1u << VAR_TYPE_FLOAT, &chosen, &temporary), ZUL_OK);
    EXPECT_EQ(chosen, "Kitchen.Temp");
    EXPECT_EQ(offered, (std::vector<std::string>{"Cellar.Temp", "Kitchen.Temp"})) << "floats only";
    EXPECT_NE(temporary, 0);
    EXPECT_EQ(livePickListInstances(), 0);
    EXPECT_FALSE(host_->instance(temporary));
    EXPECT_TRUE(host_->store().instances().empty()) << "selector instances are never stored";
}

TEST_F(HostPickList, CancelledOrUnfitChoiceFails)
{
    struct Case {
        const char* what;
        std::optional<std::string> answer;
    };
    const Case cases[] = {{"cancelled", std::nullopt},
                          {"a variable of a type that is not allowed", "Status"},
                          {"a variable that does not exist", "Attic.Temp"}};
    for (const Case& c : cases) {
        HostDialogs::pickVariable = [&](const PickVariableRequest&) { return c.answer; };
        std::string chosen = "unchanged";
        EXPECT_EQ(pickVariable(1u << VAR_TYPE_FLOAT, &chosen), ZUL_E_FAIL) << c.what;
        EXPECT_EQ(chosen, "unchanged") << c.what;
        EXPECT_EQ(livePickListInstances(), 0) << c.what;
    }
    EXPECT_TRUE(host_->instances().empty());
}

TEST_F(HostPickList, NewVariableMadeInTheSelectorIsTheChoice)
{
    HostDialogs::pickVariable = [&](const PickVariableRequest& r) -> std::optional<std::string> {
        std::string error;
        EXPECT_FALSE(r.createVariable("Attic.Note", VAR_TYPE_STRING, &error)) << "strings are not allowed here";
        EXPECT_FALSE(r.createVariable("Kitchen.Temp", VAR_TYPE_FLOAT, &error)) << "exists already";
        EXPECT_TRUE(r.createVariable("Attic.Temp", VAR_TYPE_FLOAT, &error)) << error;
        return "Attic.Temp";
    };
    std::string chosen;
    ASSERT_EQ(pickVariable(1u << VAR_TYPE_FLOAT, &chosen), ZUL_OK);
    EXPECT_EQ(chosen, "Attic.Temp");
    ASSERT_TRUE(host_->store().variable("Attic.Temp"));
    EXPECT_EQ(host_->store().variable("Attic.Temp")->type, VAR_TYPE_FLOAT);
}

TEST_F(HostPickList, TemporaryInstanceLeftBehindGoesAtShutdown)
{
    TZULModuleInstance* record = nullptr;
    ASSERT_EQ(control()->CreateInstance(MODULE_GUID_PICKLIST, &record, 0), ZUL_OK);
    EXPECT_EQ(livePickListInstances(), 1);
    stopKernel();
    EXPECT_EQ(livePickListInstances(), 0);
}

TEST_F(HostPickList, RealDialogReturnsTheSelectedRow)
{
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<PickVariableDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* table = dialog->findChild<QTableWidget*>("tblVariables");
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->rowCount(), 2);
        table->selectRow(1);
        dialog->findChild<QPushButton*>("btnOK")->click();
    });
    std::string chosen;
    ASSERT_EQ(pickVariable(1u << VAR_TYPE_FLOAT, &chosen), ZUL_OK);
    EXPECT_EQ(chosen, "Kitchen.Temp");

    // Create a variable in the dialog, then cancel: the variable stays, the choice fails.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<PickVariableDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>("edNewIdentifier")->setText("Garage.Temp");
        dialog->findChild<QPushButton*>("btnCreate")->click();
        dialog->findChild<QPushButton*>("btnCancel")->click();
    });
    EXPECT_EQ(pickVariable(1u << VAR_TYPE_FLOAT, &chosen), ZUL_E_FAIL);
    EXPECT_TRUE(host_->store().variable("Garage.Temp"));
    EXPECT_EQ(livePickListInstances(), 0);
}

TEST(HostPickListHeadless, FailsWithoutAskingAnybody)
{
    TempFolder folder;
    HostKernel kernel(testConfig(folder.path(), true));
    addPickList(kernel);
    kernel.start();
    bool asked = false;
    HostDialogs::pickVariable = [&](const PickVariableRequest&) -> std::optional<std::string> {
        asked = true;
        return "x";
    };
    TZULModuleInstance* record = nullptr;
    ASSERT_EQ(kernel.createInstance(MODULE_GUID_PICKLIST, {}, 0, &record), ZUL_OK);
    ZULPtr<IZULPickList> pick = ZULPtr<IZULPickList>::query(record->Module, IID_IZULPickList);
    ASSERT_TRUE(pick);
    char* text = nullptr;
    EXPECT_EQ(pick->SelectVariable(0xFF, &text), ZUL_E_FAIL);
    EXPECT_FALSE(asked);
    pick.reset();
    EXPECT_EQ(kernel.deleteInstance(record->InstanceID), ZUL_OK);
    HostDialogs::restoreDefaults();
    EXPECT_EQ(livePickListInstances(), 0);
}

} // namespace
} // namespace zulhost::test
