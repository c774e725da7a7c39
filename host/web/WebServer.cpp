#include "WebServer.h"

#include <fstream>
#include <future>
#include <sstream>

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include "History.h"
#include "HistoryTime.h"
#include "HostKernel.h"
#include "HostRules.h"
#include "HostUtil.h"
#include "WebApi.h"
#include "WebPages.h"

namespace zulhost {

namespace {

constexpr const char* kCookie = "zulsession";

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string cookieValue(const httplib::Request& request, const std::string& name)
{
    const std::string header = request.get_header_value("Cookie");
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(at, end - at);
        part.erase(0, part.find_first_not_of(' '));
        if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

void html(httplib::Response& response, const std::string& text, int status = 200)
{
    response.status = status;
    response.set_content(text, "text/html; charset=utf-8");
}

void seeOther(httplib::Response& response, const std::string& where)
{
    response.status = 303;
    response.set_header("Location", where);
}

// The range a history request names: range=hour|day|week|year up to now, or from=…&to=… in ms
// since the epoch.
std::optional<std::pair<int64_t, int64_t>> rangeOf(const httplib::Request& request)
{
    const int64_t now = nowMs();
    static const std::map<std::string, int64_t> spans = {{"hour", HistoryStore::kHour},
                                                         {"day", HistoryStore::kDay},
                                                         {"week", 7 * HistoryStore::kDay},
                                                         {"year", 365 * HistoryStore::kDay}};
    if (request.has_param("range")) {
        auto it = spans.find(request.get_param_value("range"));
        if (it == spans.end()) return std::nullopt;
        return std::pair{now - it->second, now};
    }
    auto from = parseIntegerText(request.get_param_value("from"));
    auto to = parseIntegerText(request.get_param_value("to"));
    if (!from || !to || *from >= *to) return std::nullopt;
    return std::pair{*from, *to};
}

// The variable a sensor declares that a request names (`var`), as the sensor spells it.
std::optional<WebValue> declaredValue(const WebSensor& sensor, const httplib::Request& request)
{
    const std::string wanted = foldCase(request.get_param_value("var"));
    for (const WebValue& v : sensor.values)
        if (foldCase(v.identifier) == wanted) return v;
    return std::nullopt;
}

} // namespace

WebServer::WebServer(HostKernel& kernel) : kernel_(kernel) {}

WebServer::~WebServer() { stop(); }

bool WebServer::start(const WebSettings& settings, std::string& error)
{
    stop();
    if (auto problem = settings.problem()) {
        error = *problem;
        return false;
    }
    keys_.clear();
    for (const ModuleLibrary* m : kernel_.modules()) {
        if (m->isBuiltIn()) continue;
        std::string keysError;
        if (auto keys = ModuleKeys::forLibrary(m->path(), keysError)) keys_.emplace(guidToString(m->guid()), *keys);
        if (!keysError.empty()) kernel_.log().warning("Web", keysError + "; its settings cannot be changed on the web page");
    }
    tls_ = settings.tls();
    if (tls_) {
        auto server = std::make_unique<httplib::SSLServer>(settings.tlsCert.c_str(), settings.tlsKey.c_str());
        if (!server->is_valid()) {
            error = "the TLS certificate " + settings.tlsCert + " or its key " + settings.tlsKey + " cannot be loaded";
            return false;
        }
        server_ = std::move(server);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server_->set_payload_max_length(kMaxBody);
    server_->set_read_timeout(10, 0);
    server_->set_write_timeout(10, 0);
    model_ = std::make_unique<WebModel>(kernel_);
    routes();

    if (settings.port == 0) {
        port_ = server_->bind_to_any_port(settings.address);
    } else {
        port_ = server_->bind_to_port(settings.address, settings.port) ? settings.port : -1;
    }
    if (port_ <= 0) {
        error = "cannot listen on " + settings.listenText() + ": " + std::strerror(errno);
        server_.reset();
        model_.reset();
        port_ = 0;
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    kernel_.log().info("Web", std::string("the web page is at ") + (tls_ ? "https://" : "http://") +
                                  WebSettings{true, settings.address, port_, {}, {}}.listenText() + "/");
    return true;
}

void WebServer::stop()
{
    if (!server_) return;
    model_->stop(); // ends the live streams
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    model_.reset();
    port_ = 0;
}

std::optional<WebSession> WebServer::session(const httplib::Request& request)
{
    if (const std::string token = cookieValue(request, kCookie); !token.empty())
        if (auto s = sessions_.find(token)) return s;
    const std::string authorization = request.get_header_value("Authorization");
    if (authorization.rfind("Basic ", 0) != 0) return std::nullopt;
    const std::string pair = QByteArray::fromBase64(QByteArray::fromStdString(authorization.substr(6))).toStdString();
    const auto colon = pair.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::chrono::seconds wait{};
    auto user = logIn(pair.substr(0, colon), pair.substr(colon + 1), request.remote_addr, wait);
    if (!user) return std::nullopt;
    return WebSession{user->name, user->admin, {}};
}

std::optional<WebUser> WebServer::logIn(const std::string& name, const std::string& password, const std::string& address,
                                        std::chrono::seconds& wait)
{
    wait = sessions_.loginWait(address);
    if (wait.count() > 0) return std::nullopt;
    auto user = webusers::find(kernel_.store(), name);
    if (!webusers::passwordMatches(user ? &*user : nullptr, password)) {
        sessions_.loginFailed(address);
        kernel_.log().warning("Web", "a failed login as \"" + name.substr(0, 64) + "\" from " + address);
        return std::nullopt;
    }
    sessions_.loginSucceeded(address);
    return user;
}

std::optional<WebSession> WebServer::require(const httplib::Request& request, httplib::Response& response, bool page)
{
    auto s = session(request);
    if (s) return s;
    if (page) {
        seeOther(response, "/login");
    } else {
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"zulkernel\", charset=\"UTF-8\"");
        response.set_content("log in first\n", "text/plain");
    }
    return std::nullopt;
}

std::optional<WebSession> WebServer::requireWrite(const httplib::Request& request, httplib::Response& response)
{
    auto s = require(request, response, true);
    if (!s) return s;
    if (!WebSessions::sameToken(request.get_param_value("csrf"), s->csrf)) {
        html(response, messagePage("Refused", "The form is out of date; load the page again."), 403);
        return std::nullopt;
    }
    if (!s->admin) {
        html(response, messagePage("Refused", "Only an admin may change the sensors."), 403);
        return std::nullopt;
    }
    return s;
}

std::string WebServer::onUiThread(std::function<std::string()> job)
{
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    QMetaObject::invokeMethod(
        &kernel_, [done, job = std::move(job)] { done->set_value(job()); }, Qt::QueuedConnection);
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "the host did not answer in time";
    return answer.get();
}

std::vector<WebKeyRow> WebServer::keyRows(uint16_t instance)
{
    std::vector<WebKeyRow> rows;
    auto stored = kernel_.store().instance(instance);
    if (!stored) return rows;
    auto keys = keys_.find(guidToString(stored->module));
    if (keys == keys_.end()) return rows;
    for (const ModuleKey& k : keys->second.keys()) {
        auto value = kernel_.store().readSetting(instance, k.path, k.key);
        rows.push_back({k.path, k.key, settingKindName(k.kind), value ? value->toText() : std::string(), k.meaning});
    }
    return rows;
}

void WebServer::sensorPage(const httplib::Request& request, httplib::Response& response, const std::string& notice)
{
    auto s = require(request, response, true);
    if (!s) return;
    const auto id = parseIntegerText(request.matches[1]);
    auto sensor = id && *id > 0 && *id < 65536 ? model_->sensor(uint16_t(*id)) : std::nullopt;
    if (!sensor) {
        html(response, messagePage("No such sensor", "There is no sensor " + request.matches[1].str() + "."), 404);
        return;
    }
    std::string bus = "none";
    if (auto b = kernel_.store().instance(sensor->declaration.bus)) bus = b->name;
    html(response, zulhost::sensorPage(*sensor, bus, *s, s->admin ? keyRows(sensor->id) : std::vector<WebKeyRow>{}, notice,
                              nowMs()),
         notice.empty() || notice.rfind("Done", 0) == 0 ? 200 : 400);
}

void WebServer::routes()
{
    httplib::Server& srv = *server_;
    srv.set_post_routing_handler([this](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
        if (!response.has_header("Cache-Control")) response.set_header("Cache-Control", "no-store");
    });
    srv.set_exception_handler([this](const httplib::Request& request, httplib::Response& response, std::exception_ptr e) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what = x.what();
        } catch (...) {
        }
        kernel_.log().error("Web", request.method + " " + request.path + " failed: " + what);
        response.status = 500;
        response.set_content("the host could not answer\n", "text/plain");
    });

    srv.Get("/login", [this](const httplib::Request& request, httplib::Response& response) {
        if (session(request)) return seeOther(response, "/");
        html(response, loginPage(""));
    });
    srv.Post("/login", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string& address = request.remote_addr;
        std::chrono::seconds wait{};
        auto user = logIn(request.get_param_value("user"), request.get_param_value("password"), address, wait);
        if (wait.count() > 0) {
            response.set_header("Retry-After", std::to_string(wait.count()));
            return html(response, loginPage("Too many failed logins; try again in " + std::to_string(wait.count()) + " s."),
                        429);
        }
        if (!user) return html(response, loginPage("Wrong user name or password."), 401);
        const std::string token = sessions_.open(user->name, user->admin);
        response.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict" +
                                              (tls_ ? "; Secure" : ""));
        kernel_.log().info("Web", user->name + " logged in from " + address);
        seeOther(response, "/");
    });
    srv.Post("/logout", [this](const httplib::Request& request, httplib::Response& response) {
        auto s = session(request);
        if (s && WebSessions::sameToken(request.get_param_value("csrf"), s->csrf))
            sessions_.close(cookieValue(request, kCookie));
        response.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
        seeOther(response, "/login");
    });

    srv.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
        if (auto s = require(request, response, true)) html(response, overviewPage(model_->snapshot(), *s, nowMs()));
    });
    auto events = [this](const httplib::Request& request, httplib::Response& response) {
        if (!require(request, response, false)) return;
        response.set_header("Cache-Control", "no-cache");
        auto since = std::make_shared<int64_t>(0);
        response.set_chunked_content_provider("text/event-stream", [this, since](size_t, httplib::DataSink& sink) {
            // The first message holds every row; later ones what changed, or a comment that
            // keeps the connection open.
            if (*since && !model_->waitForChange(*since, std::chrono::seconds(15))) {
                sink.done();
                return true;
            }
            // A reading writes its health and its value one after the other: one message for all.
            if (*since) std::this_thread::sleep_for(kBatch);
            int64_t version = 0;
            const std::string json = model_->changesJson(*since, version, nowMs());
            const std::string text = version == *since ? std::string(": still here\n\n") : "data: " + json + "\n\n";
            *since = version;
            return sink.write(text.data(), text.size());
        });
    };
    srv.Get("/events", events);
    srv.Get("/api/v1/events", events);
    srv.Get("/api/v1/variables", [this](const httplib::Request& request, httplib::Response& response) {
        if (!require(request, response, false)) return;
        const auto snapshot = model_->snapshot();
        response.set_content(apiVariables(kernel_.store().variables(), snapshot, nowMs()), "application/json");
    });
    srv.Get("/api/v1/sensors", [this](const httplib::Request& request, httplib::Response& response) {
        if (require(request, response, false)) response.set_content(apiSensors(model_->snapshot(), nowMs()), "application/json");
    });
    srv.Get(R"(/api/v1/history/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!require(request, response, false)) return;
        const int64_t now = nowMs();
        auto time = [&](const char* name, int64_t fallback) -> std::optional<int64_t> {
            return request.has_param(name) ? parseHistoryTime(request.get_param_value(name), now) : fallback;
        };
        const auto since = time("since", now - HistoryStore::kDay), until = time("until", now);
        const auto points = request.has_param("points") ? parseIntegerText(request.get_param_value("points"))
                                                         : std::optional<int64_t>(300);
        const std::string identifier = request.matches[1];
        if (!since || !until || *since >= *until || !points || *points < 1 || *points > 5000) {
            response.status = 400;
            return response.set_content("since and until are times (2026-05-01, 2026-05-01T10:15:00+02:00, now, 6h, 7d) "
                                        "with since before until; points is 1 to 5000\n",
                                        "text/plain");
        }
        if (!kernel_.store().variable(identifier) && !kernel_.history().series(identifier)) {
            response.status = 404;
            return response.set_content("there is no variable \"" + identifier + "\" and no history of it\n", "text/plain");
        }
        response.set_content(apiHistory(kernel_.history(), identifier, *since, *until, int(*points)), "application/json");
    });
    srv.Get("/metrics", [this](const httplib::Request& request, httplib::Response& response) {
        if (require(request, response, false))
            response.set_content(metricsText(model_->snapshot(), model_->valuesWritten(), nowMs()),
                                 "text/plain; version=0.0.4; charset=utf-8");
    });
    srv.Get(R"(/sensor/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
        sensorPage(request, response, "");
    });
    srv.Get(R"(/sensor/(\d+)/(history|csv))", [this](const httplib::Request& request, httplib::Response& response) {
        if (!require(request, response, false)) return;
        const auto id = parseIntegerText(request.matches[1]);
        auto sensor = id && *id > 0 && *id < 65536 ? model_->sensor(uint16_t(*id)) : std::nullopt;
        auto value = sensor ? declaredValue(*sensor, request) : std::nullopt;
        const auto range = rangeOf(request);
        if (!value || !range) {
            response.status = 400;
            return response.set_content("name a variable of the sensor (var) and a range (range, or from and to)\n",
                                        "text/plain");
        }
        HistoryStore& history = kernel_.history();
        const auto [from, to] = *range;
        if (request.matches[2] == "csv") {
            std::string csv = "time,value\n";
            const auto series = history.series(value->identifier);
            for (const HistoryRow& r : series ? history.values(value->identifier, from, to) : std::vector<HistoryRow>{}) {
                StoredVariable v;
                v.type = series->type;
                v.value = r.value;
                csv += historyTimeText(r.time) + "," + v.valueText() + "\n";
            }
            response.set_header("Content-Disposition", "attachment; filename=\"" + value->identifier + ".csv\"");
            return response.set_content(csv, "text/csv; charset=utf-8");
        }
        constexpr int kPoints = 300;
        const auto buckets = history.buckets(value->identifier, from, to, kPoints);
        const int64_t gap = historyGap(history.usualInterval(value->identifier), from, to, kPoints);
        QJsonArray points;
        bool summary = false;
        for (size_t i = 0; i < buckets.size(); ++i) {
            const HistoryBucket& b = buckets[i];
            // A null point breaks the line where values are missing.
            if (i > 0 && b.first - buckets[i - 1].last > gap)
                points.append(QJsonObject{{"t", qint64(buckets[i - 1].last + 1)}, {"mean", QJsonValue()},
                                          {"min", QJsonValue()}, {"max", QJsonValue()}});
            points.append(QJsonObject{{"t", qint64(b.first + (b.last - b.first) / 2)}, {"mean", b.mean},
                                      {"min", b.min}, {"max", b.max}, {"count", qint64(b.count)}});
            summary = summary || b.summary;
        }
        const QJsonObject answer{{"identifier", QString::fromStdString(value->identifier)},
                                 {"unit", QString::fromStdString(value->unit)},
                                 {"from", qint64(from)},
                                 {"to", qint64(to)},
                                 {"summary", summary},
                                 {"points", points}};
        response.set_content(QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });

    srv.Post(R"(/sensor/(\d+)/rename)", [this](const httplib::Request& request, httplib::Response& response) {
        if (!requireWrite(request, response)) return;
        const auto id = static_cast<uint16_t>(parseIntegerText(request.matches[1]).value_or(0));
        const std::string name = request.get_param_value("name");
        if (!validInstanceName(name)) return sensorPage(request, response, instanceNameRuleText());
        const std::string failed = onUiThread([this, id, name]() -> std::string {
            return ZULSucceeded(kernel_.renameInstance(id, name)) ? "" : "the instance could not be renamed";
        });
        sensorPage(request, response, failed.empty() ? "Done: renamed to " + name + "." : failed);
    });
    srv.Post(R"(/sensor/(\d+)/setting)", [this](const httplib::Request& request, httplib::Response& response) {
        if (!requireWrite(request, response)) return;
        const auto id = static_cast<uint16_t>(parseIntegerText(request.matches[1]).value_or(0));
        const std::string path = request.get_param_value("path"), key = request.get_param_value("key"),
                          text = request.get_param_value("value");
        // The rules of the module's declared keys, as `zulkernel set` checks them; the web page
        // stores only what the module can use.
        auto stored = kernel_.store().instance(id);
        auto keys = stored ? keys_.find(guidToString(stored->module)) : keys_.end();
        const ModuleKey* declared = keys != keys_.end() ? keys->second.find(path, key) : nullptr;
        if (!declared) return sensorPage(request, response, "Its module reads no key " + path + "/" + key + ".");
        std::string error;
        auto value = parseSettingText(declared->kind, text, error);
        if (!value) return sensorPage(request, response, error + ".");
        auto exists = [this](const std::string& identifier) { return kernel_.store().variable(identifier).has_value(); };
        if (auto problem = valueProblem(*declared, *value, KeyChecks{exists, {}}))
            return sensorPage(request, response, declared->key + " " + text + " cannot be used: " + *problem + ".");
        if (auto why = settingRefusal(declared->path, declared->key, text.size())) return sensorPage(request, response, *why);
        const std::string failed = onUiThread([this, id, declared, value = *value]() -> std::string {
            if (!kernel_.store().writeSetting(id, declared->path, declared->key, value)) return "the value could not be stored";
            // The instance reads its settings anew, as after its page's OK.
            TZULModuleInstance* record = kernel_.record(id);
            if (record && record->Module) record->Module->LoadSettings();
            return "";
        });
        sensorPage(request, response, failed.empty() ? "Done: " + declared->key + " = " + text + "." : failed);
    });

    srv.Get("/static/web.js", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(webScript(), "text/javascript; charset=utf-8");
    });
    srv.Get("/static/web.css", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(webStyle(), "text/css; charset=utf-8");
    });
    srv.Get("/static/chart.js", [](const httplib::Request&, httplib::Response& response) {
        std::ifstream in(kChartScript, std::ios::binary);
        if (!in) {
            response.status = 404;
            return response.set_content("the chart library (Debian's libjs-chart.js) is not installed\n", "text/plain");
        }
        std::ostringstream text;
        text << in.rdbuf();
        response.set_header("Cache-Control", "max-age=86400");
        response.set_content(text.str(), "text/javascript; charset=utf-8");
    });
}

} // namespace zulhost
