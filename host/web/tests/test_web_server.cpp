// The web server on a free loopback port over a test host with a bus and a sensor, through
// cpp-httplib's client: the login, what a reader and an admin may do, the live stream, the
// history and its CSV.
#include <future>
#include <thread>

#include <httplib.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "History.h"
#include "HistoryTime.h"
#include "HostTestSupport.h"
#include "HostUtil.h"
#include "HistoryWriter.h"
#include "WebServer.h"
#include "WebUsers.h"
#include "ZULDateTime.h"

namespace zulhost::test {
namespace {

using namespace std::chrono_literals;

class WebServing : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        bus_ = create(kTestIOGuid, "Cellar bus");
        // The splitter module declares its keys beside its library: it stands for the sensor.
        sensor_ = create(kTestSplitterGuid, "Kitchen", bus_);
        declareSensor(serviceWriter(settings(), sensor_), {"840000045A1B2C28", bus_, "Kitchen.Temp"});
        ASSERT_EQ(host_->variables().create("Kitchen.Temp", VAR_TYPE_FLOAT), ZUL_OK);
        ASSERT_TRUE(webusers::store(host_->store(), "anna", "admin password", true));
        ASSERT_TRUE(webusers::store(host_->store(), "bob", "reader password", false));
        server_ = std::make_unique<WebServer>(host_.Host());
        WebSettings s;
        s.enabled = true;
        s.port = 0; // any free one
        std::string error;
        ASSERT_TRUE(server_->start(s, error)) << error;
        ASSERT_GT(server_->port(), 0);
    }
    void TearDown() override
    {
        server_.reset();
        KernelFixture::TearDown();
    }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", server_->port());
        c.set_read_timeout(20, 0);
        return c;
    }
    // Runs a request on a thread of its own while this (the UI) thread takes the server's jobs.
    template <class Request>
    httplib::Result call(Request request)
    {
        auto answer = std::async(std::launch::async, request);
        while (answer.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents();
        return answer.get();
    }
    // Logs in; the session's cookie, or "" when refused.
    std::string login(const std::string& user, const std::string& password, int* status = nullptr)
    {
        auto r = call([&] { return client().Post("/login", httplib::Params{{"user", user}, {"password", password}}); });
        EXPECT_TRUE(r);
        if (status) *status = r->status;
        const std::string cookie = r->get_header_value("Set-Cookie");
        return r->status == 303 ? cookie.substr(0, cookie.find(';')) : std::string();
    }
    httplib::Result get(const std::string& path, const std::string& cookie = {})
    {
        return call([&] { return client().Get(path.c_str(), httplib::Headers{{"Cookie", cookie}}); });
    }
    httplib::Result post(const std::string& path, const std::string& cookie, httplib::Params params)
    {
        return call([&] { return client().Post(path.c_str(), httplib::Headers{{"Cookie", cookie}}, params); });
    }
    // The CSRF token a page of the session carries.
    std::string csrfOf(const std::string& cookie)
    {
        const std::string page = get("/", cookie)->body;
        const std::string mark = "name=\"csrf\" value=\"";
        const auto at = page.find(mark);
        return at == std::string::npos ? std::string() : page.substr(at + mark.size(), 64);
    }
    void setTemperature(double value)
    {
        VariableValue v;
        v.real = value;
        ASSERT_EQ(host_->variables().set("Kitchen.Temp", VAR_TYPE_FLOAT, v), ZUL_OK);
    }
    std::string sensorPath(const std::string& rest = {}) const { return "/sensor/" + std::to_string(sensor_) + rest; }

    uint16_t bus_ = 0, sensor_ = 0;
    std::unique_ptr<WebServer> server_;
};

TEST_F(WebServing, EveryPageButTheLoginNeedsASession)
{
    const std::string range = "?var=Kitchen.Temp&range=day";
    // Pages send the browser to the login; what a script reads is refused.
    const std::vector<std::pair<std::string, int>> paths = {
        {"/", 303}, {sensorPath(), 303}, {"/events", 401}, {sensorPath("/history" + range), 401},
        {sensorPath("/csv" + range), 401}};
    for (const auto& [path, status] : paths) {
        for (const std::string cookie : {"", "zulsession=0123456789abcdef"}) {
            auto r = get(path, cookie);
            ASSERT_TRUE(r) << path;
            EXPECT_EQ(r->status, status) << path << " " << cookie;
            if (status == 303) {
                EXPECT_EQ(r->get_header_value("Location"), "/login");
            }
            EXPECT_EQ(r->body.find("Kitchen"), std::string::npos) << path;
        }
    }
    auto page = get("/login");
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("name=\"viewport\""), std::string::npos);
    EXPECT_EQ(post("/sensor/" + std::to_string(sensor_) + "/rename", "", {{"name", "X"}})->status, 303);
}

TEST_F(WebServing, AWrongPasswordIsRefusedAndRepeatedFailuresAreSlowed)
{
    int status = 0;
    EXPECT_EQ(login("anna", "wrong", &status), "");
    EXPECT_EQ(status, 401);
    EXPECT_EQ(login("nobody", "admin password", &status), "");
    EXPECT_EQ(status, 401);

    const std::string cookie = login("anna", "admin password", &status);
    ASSERT_EQ(status, 303);
    ASSERT_FALSE(cookie.empty());
    auto r = call([&] { return client().Post("/login", httplib::Params{{"user", "bob"}, {"password", "reader password"}}); });
    const std::string setCookie = r->get_header_value("Set-Cookie");
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(setCookie.find("Secure"), std::string::npos); // no TLS here

    auto overview = get("/", cookie);
    ASSERT_EQ(overview->status, 200);
    EXPECT_NE(overview->body.find("Kitchen"), std::string::npos);
    EXPECT_NE(overview->body.find("Cellar bus"), std::string::npos);
    EXPECT_NE(overview->body.find("never read"), std::string::npos);

    // A success forgets the failures; then four in a row make the next attempt wait, even
    // with the right password.
    for (int i = 0; i < 4; ++i) login("anna", "wrong " + std::to_string(i), &status);
    EXPECT_EQ(login("anna", "admin password", &status), "");
    EXPECT_EQ(status, 429);

    // Logging out ends the session.
    EXPECT_EQ(post("/logout", cookie, {{"csrf", csrfOf(cookie)}})->status, 303);
    EXPECT_EQ(get("/", cookie)->status, 303);
}

TEST_F(WebServing, OnlyAnAdminWithTheFormsTokenChangesASensor)
{
    const std::string reader = login("bob", "reader password"), admin = login("anna", "admin password");
    ASSERT_FALSE(reader.empty());
    ASSERT_FALSE(admin.empty());
    EXPECT_EQ(get(sensorPath(), reader)->body.find("/rename"), std::string::npos); // no forms for a reader
    // The device by the name peer tools give it, beside the stored text.
    EXPECT_NE(get(sensorPath(), reader)->body.find("28-0000045a1b2c (840000045A1B2C28)"), std::string::npos);
    EXPECT_NE(get("/", reader)->body.find("28-0000045a1b2c 840000045A1B2C28"), std::string::npos);

    EXPECT_EQ(post(sensorPath("/rename"), reader, {{"csrf", csrfOf(reader)}, {"name", "Pantry"}})->status, 403);
    EXPECT_EQ(post(sensorPath("/rename"), admin, {{"csrf", csrfOf(reader)}, {"name", "Pantry"}})->status, 403);
    EXPECT_EQ(post(sensorPath("/rename"), admin, {{"name", "Pantry"}})->status, 403);
    EXPECT_EQ(host_->store().instance(sensor_)->name, "Kitchen");

    const std::string csrf = csrfOf(admin);
    auto renamed = post(sensorPath("/rename"), admin, {{"csrf", csrf}, {"name", "Pantry"}});
    EXPECT_EQ(renamed->status, 200);
    EXPECT_EQ(host_->store().instance(sensor_)->name, "Pantry");
    EXPECT_NE(get("/", admin)->body.find("Pantry"), std::string::npos);

    // Settings go by the module's declared keys and their rules.
    auto set = [&](const std::string& key, const std::string& value) {
        return post(sensorPath("/setting"), admin, {{"csrf", csrf}, {"path", "Settings"}, {"key", key}, {"value", value}});
    };
    EXPECT_EQ(set("Minutes", "30")->status, 200);
    EXPECT_EQ(host_->store().readSetting(sensor_, "Settings", "Minutes")->integer, 30);
    for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Minutes", "61"}, {"Minutes", "ten"}, {"Family", "0x11"}, {"NoSuchKey", "1"}}) {
        auto r = set(key, value);
        EXPECT_EQ(r->status, 400) << key << " " << value;
        EXPECT_NE(r->body.find("class=\"notice\""), std::string::npos);
    }
    EXPECT_EQ(host_->store().readSetting(sensor_, "Settings", "Minutes")->integer, 30);
    EXPECT_FALSE(host_->store().readSetting(sensor_, "Settings", "NoSuchKey"));
}

TEST_F(WebServing, TheLiveStreamDeliversAReading)
{
    const std::string cookie = login("bob", "reader password");
    std::promise<void> first;
    std::string received;
    auto stream = std::async(std::launch::async, [&] {
        bool firstSeen = false;
        return client().Get("/events", httplib::Headers{{"Cookie", cookie}}, [&](const char* data, size_t length) {
            received.append(data, length);
            if (!firstSeen && received.find("\n\n") != std::string::npos) {
                firstSeen = true;
                first.set_value();
            }
            return received.find("22.5 \xC2\xB0" "C") == std::string::npos; // until the reading is there
        });
    });
    ASSERT_EQ(first.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(received.rfind("data: {", 0), 0u) << received;
    EXPECT_NE(received.find("\"state\":\"never read\""), std::string::npos);
    setTemperature(22.5);
    ASSERT_EQ(stream.wait_for(20s), std::future_status::ready);
    stream.get();
    const std::string last = received.substr(received.rfind("data: "));
    EXPECT_NE(last.find("\"id\":" + std::to_string(sensor_)), std::string::npos) << last;
    EXPECT_NE(last.find("\"state\":\"ok\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"identifier\":\"Kitchen.Temp\""), std::string::npos) << last;
}

TEST_F(WebServing, TheHistoryHasItsGapsAndItsCsvTheValuesOfTheRange)
{
    const std::string cookie = login("bob", "reader password");
    const int64_t t0 = (HistoryWriter::now() / HistoryStore::kHour - 10) * HistoryStore::kHour;
    std::vector<HistoryValue> values;
    for (int minute : {0, 1, 2, 3, 300, 301}) { // five hours missing after the fourth
        VariableValue v;
        v.real = 20 + (minute % 8) * 0.25; // exact in a float
        values.push_back({"Kitchen.Temp", VAR_TYPE_FLOAT, v, t0 + minute * 60'000});
    }
    ASSERT_TRUE(host_->history().append(values));
    const std::string range = "?var=kitchen.temp&from=" + std::to_string(t0) + "&to=" + std::to_string(t0 + 6 * HistoryStore::kHour);

    auto csv = get(sensorPath("/csv" + range), cookie);
    ASSERT_EQ(csv->status, 200);
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    std::string expected = "time,value\n";
    for (const HistoryValue& v : values) expected += historyTimeText(v.time) + "," + formatDouble(v.value.real) + "\n";
    EXPECT_EQ(csv->body, expected);

    auto history = get(sensorPath("/history" + range), cookie);
    ASSERT_EQ(history->status, 200);
    EXPECT_NE(history->body.find("\"unit\":\"\xC2\xB0" "C\""), std::string::npos);
    size_t gaps = 0;
    for (size_t at = 0; (at = history->body.find("\"mean\":null", at)) != std::string::npos; ++at) ++gaps;
    EXPECT_EQ(gaps, 1u) << history->body;

    for (const std::string bad : {"?var=Other&range=day", "?var=Kitchen.Temp&range=decade", "?var=Kitchen.Temp&from=5&to=4"})
        EXPECT_EQ(get(sensorPath("/history" + bad), cookie)->status, 400) << bad;
    EXPECT_EQ(get("/sensor/999", cookie)->status, 404);
}

} // namespace
} // namespace zulhost::test

namespace zulhost::test {
namespace {

class WebApi : public WebServing {
protected:
    httplib::Result getAs(const std::string& path, const std::string& user, const std::string& password)
    {
        return call([&] {
            auto c = client();
            c.set_basic_auth(user.c_str(), password.c_str());
            return c.Get(path.c_str());
        });
    }
};

TEST_F(WebApi, TheApiAndTheMetricsNeedAUserAndTellWhatTheCommandsTell)
{
    setTemperature(22.5);
    for (const std::string path : {"/api/v1/variables", "/api/v1/sensors", "/api/v1/history/Kitchen.Temp", "/metrics"}) {
        auto r = get(path);
        EXPECT_EQ(r->status, 401) << path;
        EXPECT_EQ(r->get_header_value("WWW-Authenticate").rfind("Basic ", 0), 0u) << path;
        EXPECT_EQ(getAs(path, "bob", "wrong")->status, 401) << path;
        EXPECT_EQ(getAs(path, "bob", "reader password")->status, 200) << path;
    }

    auto variables = getAs("/api/v1/variables", "bob", "reader password");
    const QJsonArray all = QJsonDocument::fromJson(QByteArray::fromStdString(variables->body)).array();
    ASSERT_EQ(all.size(), 1);
    const QJsonObject v = all[0].toObject();
    EXPECT_EQ(v["identifier"].toString(), "Kitchen.Temp");
    EXPECT_EQ(v["type"].toString(), "float");
    EXPECT_EQ(v["value"].toDouble(), 22.5);
    EXPECT_EQ(v["unit"].toString(), "\u00B0C");
    EXPECT_EQ(v["state"].toString(), "ok");
    EXPECT_GE(v["age"].toInt(-1), 0);
    // The time the command line shows, with the offset of local time.
    const QDateTime changed = QDateTime::fromString(v["changed"].toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(changed.isValid()) << v["changed"].toString().toStdString();
    const CliResult cli = runCli(host_.DataFolder().path(), {"variables"});
    EXPECT_NE(cli.out.find("22.5 \u00B0C"), std::string::npos) << cli.out;
    EXPECT_NE(cli.out.find(ZULTimeStampText(ZULDateTimeFromQt(changed)).toStdString()), std::string::npos) << cli.out;

    const QJsonObject sensor =
        QJsonDocument::fromJson(QByteArray::fromStdString(getAs("/api/v1/sensors", "bob", "reader password")->body))
            .array()[0]
            .toObject();
    EXPECT_EQ(sensor["instance"].toInt(), sensor_);
    EXPECT_EQ(sensor["rom"].toString(), "840000045A1B2C28");
    EXPECT_EQ(sensor["romFamilyFirst"].toString(), "28-0000045a1b2c");
    EXPECT_EQ(sensor["bus"].toObject()["name"].toString(), "Cellar bus");

    const std::string metrics = getAs("/metrics", "bob", "reader password")->body;
    EXPECT_NE(metrics.find("zulkernel_sensor_value{identifier=\"Kitchen.Temp\",rom=\"840000045A1B2C28\",bus=\"" +
                           std::to_string(bus_) + "\",instance=\"" + std::to_string(sensor_) + "\"} 22.5\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("zulkernel_values_written_total 1\n"), std::string::npos) << metrics;
}

TEST_F(WebApi, BadRequestsAreRefusedAndTheHostReadsOn)
{
    const std::string cookie = login("bob", "reader password");
    const std::vector<std::pair<std::string, int>> paths = {
        {"/static/../../../etc/passwd", 404}, {"/static/%2e%2e/%2e%2e/etc/passwd", 404}, {"/sensor/1/../../etc", 404},
        {"/api/v1/history/Kitchen.Temp?since=yesterday", 400}, {"/api/v1/history/Kitchen.Temp?points=0", 400},
        {"/api/v1/history/Nothing", 404}};
    for (const auto& [path, status] : paths) EXPECT_EQ(get(path, cookie)->status, status) << path;
    auto wrongMethod = call([&] { return client().Delete("/", httplib::Headers{{"Cookie", cookie}}); });
    EXPECT_GE(wrongMethod->status, 400);
    auto huge = call([&] { return client().Get("/", httplib::Headers{{"Cookie", cookie}, {"X-Huge", std::string(20000, 'x')}}); });
    EXPECT_TRUE(!huge || huge->status >= 400);
    auto body = call([&] {
        return client().Post("/login", std::string(WebServer::kMaxBody * 2, 'x'), "application/x-www-form-urlencoded");
    });
    EXPECT_TRUE(!body || body->status == 413) << (body ? body->status : 0);
    auto json = call([&] { return client().Post("/login", "{\"user\": ", "application/json"); });
    EXPECT_EQ(json->status, 401);

    setTemperature(23.25);
    EXPECT_NE(get("/", cookie)->body.find("23.25 \u00B0C"), std::string::npos);
}

} // namespace
} // namespace zulhost::test

namespace zulhost::test {
namespace {

TEST_F(WebServing, UnderTlsTheCookieIsSecureAndFilesThatDoNotLoadAreRefused)
{
    const std::string cert = host_.DataFolder().file("cert.pem"), key = host_.DataFolder().file("key.pem");
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout '" + key +
                             "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl (tools/install-deps.sh installs it) made no certificate";
    WebServer tls(host_.Host());
    WebSettings s;
    s.enabled = true;
    s.port = 0;
    s.tlsCert = cert;
    s.tlsKey = key;
    std::string error;
    ASSERT_TRUE(tls.start(s, error)) << error;
    auto r = call([&] {
        httplib::SSLClient c("127.0.0.1", tls.port());
        c.enable_server_certificate_verification(false);
        return c.Post("/login", httplib::Params{{"user", "bob"}, {"password", "reader password"}});
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_NE(r->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
    // Plain HTTP on the TLS port gets no page.
    auto plain = call([&] { return httplib::Client("127.0.0.1", tls.port()).Get("/login"); });
    EXPECT_TRUE(!plain || plain->status != 200);
    tls.stop();

    writeFile(key, "no key");
    EXPECT_FALSE(tls.start(s, error));
    EXPECT_NE(error.find("cannot be loaded"), std::string::npos) << error;
}

} // namespace
} // namespace zulhost::test
