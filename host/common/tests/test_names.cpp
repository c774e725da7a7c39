// Names and identifiers: well-formed UTF-8, no control characters, a length limit, and one
// case-folding rule that the store and the window share. Also the options that name folders.
#include <sqlite3.h>

#include "HostOptions.h"
#include "HostRules.h"
#include "HostStore.h"
#include "HostTestSupport.h"

namespace zulhost::test {
namespace {

TEST(HostNames, NamesAndIdentifiersRefuseWhatBreaksAListing)
{
    const struct {
        std::string text;
        IdentifierProblem problem;
    } cases[] = {
        {"Kitchen.Temp", IdentifierProblem::None},
        {"Küche.Temperatur", IdentifierProblem::None},
        {"Garten \xF0\x9F\x8C\xB1", IdentifierProblem::None}, // a 4-byte sequence
        {std::string(255, 'a'), IdentifierProblem::None},
        {"", IdentifierProblem::Empty},
        {std::string(256, 'a'), IdentifierProblem::TooLong},
        {"two\nlines", IdentifierProblem::ControlCharacter},
        {"tab\there", IdentifierProblem::ControlCharacter},
        {"del\x7F", IdentifierProblem::ControlCharacter},
        {"next\xC2\x85line", IdentifierProblem::ControlCharacter}, // U+0085, a C1 control
        {"bad\xFF", IdentifierProblem::InvalidUtf8},
        {"overlong\xC0\xAF", IdentifierProblem::InvalidUtf8},
        {"surrogate\xED\xA0\x80", IdentifierProblem::InvalidUtf8},
        {"cut\xE2\x82", IdentifierProblem::InvalidUtf8},
        {"beyond\xF4\x90\x80\x80", IdentifierProblem::InvalidUtf8},
        {" padded", IdentifierProblem::OuterSpace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(identifierProblem(c.text), c.problem);
        // An instance name follows the same rule, spaces at its ends allowed.
        EXPECT_EQ(validInstanceName(c.text),
                  c.problem == IdentifierProblem::None || c.problem == IdentifierProblem::OuterSpace);
    }
}

TEST(HostNames, SettingsKeysPathsAndValuesHaveLimits)
{
    EXPECT_FALSE(settingRefusal("Settings", "Serial", 16));
    EXPECT_FALSE(settingRefusal("", "Key", 0));
    EXPECT_TRUE(settingRefusal("Settings", "", 0));
    EXPECT_TRUE(settingRefusal("Settings", std::string(kMaxNameBytes + 1, 'k'), 0));
    EXPECT_TRUE(settingRefusal("Settings", "line\nbreak", 0));
    EXPECT_TRUE(settingRefusal(std::string(kMaxPathBytes + 1, 'p'), "Key", 0));
    EXPECT_TRUE(settingRefusal("Set\xFFtings", "Key", 0));
    EXPECT_TRUE(settingRefusal("Settings", "Key", kMaxTextValueBytes + 1));
}

TEST(HostNames, OneFoldingRuleBeyondAscii)
{
    EXPECT_EQ(foldCase("Kitchen.TEMP"), "kitchen.temp");
    EXPECT_EQ(foldCase("KÜCHE.ÄRGER"), "küche.ärger");
    EXPECT_EQ(compareFolded("Küche.Temp", "KÜCHE.TEMP"), 0);
    EXPECT_EQ(compareFolded("ΣΟΦΙΑ", "σοφια"), 0);
    EXPECT_LT(compareFolded("a", "B"), 0);
    EXPECT_GT(compareFolded("b", "A"), 0);
    EXPECT_LT(compareFolded("abc", "ABCD"), 0);
}

TEST(HostNames, StoreComparesIdentifiersPathsAndKeysByThatRule)
{
    TempFolder folder;
    auto store = HostStore::open(folder.file("zulkernel.db"));
    ASSERT_TRUE(store->createVariable("Küche.Temp", VAR_TYPE_FLOAT, 0));
    // One variable, hence one row of the window, whatever the case of its letters.
    EXPECT_FALSE(store->createVariable("KÜCHE.TEMP", VAR_TYPE_FLOAT, 0));
    ASSERT_TRUE(store->variable("kÜche.temp"));
    EXPECT_EQ(store->variable("kÜche.temp")->identifier, "Küche.Temp");

    ASSERT_TRUE(store->writeSetting(1, "Räume/Küche", "Größe", SettingValue::ofInteger(1)));
    ASSERT_TRUE(store->writeSetting(1, "RÄUME/KÜCHE", "GRÖẞE", SettingValue::ofInteger(2)));
    EXPECT_EQ(store->keyCount(1, "räume/küche"), 1);
    ASSERT_TRUE(store->deletePath(1, "RÄUME"));
    EXPECT_EQ(store->keyCount(1, "Räume/Küche"), 0);
}

TEST(HostNames, AStoreOfTheFormerCaseRuleIsReindexedOnOpen)
{
    TempFolder folder;
    const std::string file = folder.file("zulkernel.db");
    HostStore::open(file).reset();
    // As the former zulkernel left it: version 2, indexed by SQLite's ASCII-only NOCASE.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE meta SET value='2' WHERE key='schema_version';"
                           "INSERT INTO variables VALUES('Zähler', 2, 0, 0), ('Äpfel', 2, 0, 0), ('apfel', 2, 0, 0);"
                           "REINDEX;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    auto store = HostStore::open(file);
    ASSERT_TRUE(store->variable("ÄPFEL"));
    ASSERT_TRUE(store->variable("zÄhler"));
    EXPECT_FALSE(store->createVariable("äpfel", VAR_TYPE_INTEGER, 0));
    std::vector<std::string> order;
    for (const auto& v : store->variables()) order.push_back(v.identifier);
    EXPECT_EQ(order, (std::vector<std::string>{"apfel", "Zähler", "Äpfel"}));
}

TEST(HostOptionsFolders, AnEmptyFolderIsAnError)
{
    for (std::vector<const char*> args : {std::vector<const char*>{"zulkernel", "--data", ""},
                                          {"zulkernel", "--data="},
                                          {"zulkernel", "--plugins="},
                                          {"zulkernel", "instances", "--data", ""}}) {
        std::string error;
        EXPECT_FALSE(parseOptions(static_cast<int>(args.size()), const_cast<char**>(args.data()), error));
        EXPECT_NE(error.find("needs a value"), std::string::npos) << error;
    }
}

} // namespace
} // namespace zulhost::test
