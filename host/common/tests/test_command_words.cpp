// The words of a command: options in both forms taken out wherever they stand, and the errors a
// user sees for a missing value, an unknown option, a wrong count of words or a bad number.
#include "CommandWords.h"

#include <gtest/gtest.h>

namespace zulhost {
namespace {

TEST(CommandWords, OptionsAndFlagsAreTakenOutWhereverTheyStand)
{
    CommandWords w({"a", "--path", "P", "b", "--csv", "--until=now"});
    EXPECT_EQ(w.option("--path"), "P");
    EXPECT_EQ(w.option("--until"), "now");
    EXPECT_EQ(w.option("--since"), std::nullopt);
    EXPECT_TRUE(w.flag("--csv"));
    EXPECT_FALSE(w.flag("--csv"));
    EXPECT_EQ(w.rest(2, 2, "x A B"), (std::vector<std::string>{"a", "b"}));
}

TEST(CommandWords, AWrongCommandLineIsNamedWithTheSynopsis)
{
    struct Case {
        std::vector<std::string> words;
        size_t least, most;
        std::string message;
    } cases[] = {
        {{"a", "--path"}, 0, 2, "--path needs a value"},
        {{"a", "--frob"}, 0, 2, "unknown option --frob; usage: zulkernel x [A]"},
        {{"a", "b"}, 0, 1, "usage: zulkernel x [A]"},
        {{}, 1, 1, "usage: zulkernel x [A]"},
    };
    for (auto& c : cases) {
        CommandWords w(c.words);
        try {
            w.option("--path");
            w.rest(c.least, c.most, "x [A]");
            ADD_FAILURE() << c.message;
        } catch (const CommandUsage& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(CommandWords, ANumberIsWholeAndInItsRange)
{
    EXPECT_EQ(commandNumber("65535", 1, 65535, "ID"), 65535);
    EXPECT_EQ(commandNumber("0", 0, 2, "QoS"), 0);
    for (const char* bad : {"0", "65536", "-1", "12x", "", " 5", "+5"})
        EXPECT_THROW(commandNumber(bad, 1, 65535, "ID"), CommandUsage) << bad;
}

} // namespace
} // namespace zulhost
