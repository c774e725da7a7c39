// The commands `zulkernel web` and `web-user`: what they store, what they refuse, and that a
// password is kept only as its hash.
#include <sstream>

#include "CommandWords.h"
#include "HostStore.h"
#include "HostTestSupport.h"
#include "WebCommand.h"
#include "WebSettings.h"
#include "WebUsers.h"

namespace zulhost::test {
namespace {

class WebCommands : public ::testing::Test {
protected:
    std::string data() { return folder_.path(); }
    HostStore& store()
    {
        if (!store_) store_ = HostStore::open(data() + "/zulkernel.db");
        return *store_;
    }
    // `web-user WORDS`, the password on standard input.
    CliResult webUser(std::vector<std::string> words, const std::string& input)
    {
        std::istringstream in(input);
        std::ostringstream out;
        try {
            runWebUserCommand(std::move(words), {[this]() -> HostStore& { return store(); }, [] {}, in, out});
            return {0, out.str(), {}};
        } catch (const CommandUsage& u) {
            return {2, out.str(), u.what()};
        } catch (const CommandFailure& f) {
            return {1, out.str(), f.what()};
        }
    }

    TempFolder folder_;
    std::unique_ptr<HostStore> store_;
};

TEST_F(WebCommands, WebSwitchesTheServerOnLoopbackByDefaultAndOffKeepingItsAddress)
{
    auto shown = runCli(data(), {"web"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("the web page is off"), std::string::npos);

    ASSERT_EQ(runCli(data(), {"web", "--listen", "9090"}).code, 0);
    WebSettings s = WebSettings::load(store());
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.address, "127.0.0.1");
    EXPECT_EQ(s.port, 9090);
    EXPECT_FALSE(s.tls());

    const std::string cert = folder_.file("cert.pem"), key = folder_.file("key.pem");
    writeFile(cert, "x");
    writeFile(key, "x");
    store_.reset();
    auto on = runCli(data(), {"web", "--listen", "[::]:8443", "--tls-cert", cert, "--tls-key", key});
    ASSERT_EQ(on.code, 0) << on.err;
    EXPECT_NE(on.out.find("https://[::]:8443"), std::string::npos) << on.out;
    EXPECT_NE(on.out.find("no user can log in yet"), std::string::npos);

    ASSERT_EQ(runCli(data(), {"web", "off"}).code, 0);
    s = WebSettings::load(store());
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.address, "::");
    EXPECT_EQ(s.port, 8443);
    EXPECT_EQ(s.tlsKey, key);
}

TEST_F(WebCommands, WebRefusesWhatCannotServe)
{
    const std::string missing = folder_.file("missing.pem");
    const std::vector<std::vector<std::string>> wrong = {
        {"web", "--listen", "99999"},
        {"web", "--listen", "host:"},
        {"web", "--listen", "::1:80"}, // IPv6 without brackets
        {"web", "--listen", "80", "--tls-cert", missing},
        {"web", "--listen", "80", "--tls-cert", missing, "--tls-key", missing},
        {"web", "--tls-cert", missing},
        {"web", "off", "--listen", "80"},
        {"web", "on"},
    };
    for (const auto& words : wrong) {
        auto r = runCli(data(), words);
        EXPECT_EQ(r.code, 2) << words.back();
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_FALSE(WebSettings::load(store()).enabled);
}

TEST_F(WebCommands, UsersAreAddedWithAHashOnlyListedAndRemoved)
{
    ASSERT_EQ(webUser({"add", "anna", "--admin"}, "correct horse\n").code, 0);
    ASSERT_EQ(webUser({"add", "bob"}, "battery staple\r\n").code, 0);

    auto anna = webusers::find(store(), "ANNA"); // names compare without case
    ASSERT_TRUE(anna);
    EXPECT_TRUE(anna->admin);
    EXPECT_EQ(anna->hash.rfind("$argon2id$", 0), 0u) << anna->hash;
    for (const StoredSetting& s : store().settings(0)) EXPECT_EQ(s.value.text.find("correct horse"), std::string::npos);
    EXPECT_TRUE(webusers::passwordMatches(&*anna, "correct horse"));
    EXPECT_FALSE(webusers::passwordMatches(&*anna, "correct horse "));
    auto bob = webusers::find(store(), "bob");
    ASSERT_TRUE(bob);
    EXPECT_FALSE(bob->admin);
    EXPECT_TRUE(webusers::passwordMatches(&*bob, "battery staple")); // the line's \r is no part of it
    EXPECT_FALSE(webusers::passwordMatches(nullptr, "battery staple"));

    EXPECT_EQ(webUser({"list"}, "").out, "anna  admin\nbob  reader\n");
    // Adding again changes the password and the role.
    ASSERT_EQ(webUser({"add", "anna"}, "new one\n").code, 0);
    anna = webusers::find(store(), "anna");
    EXPECT_FALSE(anna->admin);
    EXPECT_TRUE(webusers::passwordMatches(&*anna, "new one"));

    ASSERT_EQ(webUser({"remove", "bob"}, "").code, 0);
    EXPECT_FALSE(webusers::find(store(), "bob"));
    EXPECT_EQ(webUser({"list"}, "").out, "anna  reader\n");
    EXPECT_EQ(webUser({"remove", "bob"}, "").code, 1);
}

TEST_F(WebCommands, WebUserRefusesWrongWords)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{"add", "anna"}, ""},             // no password
        {{"add", "anna"}, "\n"},           // an empty one
        {{"add", "an na"}, "pw\n"},        // no name
        {{"add", std::string(65, 'a')}, "pw\n"},
        {{"remove", "anna", "--admin"}, ""},
        {{"list", "anna"}, ""},
        {{"rename", "anna"}, ""},
        {{}, ""},
    };
    for (const auto& [words, input] : wrong) EXPECT_EQ(webUser(words, input).code, 2) << input;
    EXPECT_TRUE(webusers::list(store()).empty());
    // Through the program: the command is there.
    EXPECT_EQ(runCli(data(), {"web-user", "list"}).code, 0);
}

} // namespace
} // namespace zulhost::test
