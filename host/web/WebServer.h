// The host's web server (cpp-httplib): the pages, the live stream and the history of the web
// page, each behind a login. It serves on threads of its own; what it changes of an instance
// (a name, a setting) it hands to the UI thread, as the window would do it, and waits for the
// outcome at most a few seconds. Its errors are logged and never stop the readings.
// start, stop [UI thread].
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ModuleKeys.h"
#include "WebModel.h"
#include "WebPages.h"
#include "WebSessions.h"
#include "WebSettings.h"
#include "WebUsers.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace zulhost {

class HostKernel;

class WebServer {
public:
    // Where Debian's libjs-chart.js puts the chart library the sensor page draws with.
    static constexpr const char* kChartScript = "/usr/share/javascript/chart.js/chart.min.js";
    static constexpr size_t kMaxBody = 16 * 1024;
    static constexpr int kThreads = 64; // each live stream holds one
    // How long a live stream gathers changes before it sends them.
    static constexpr std::chrono::milliseconds kBatch{100};

    explicit WebServer(HostKernel& kernel);
    ~WebServer(); // stops
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and serves on its own thread; false with `error` when it cannot (port taken, TLS
    // files that do not load).
    bool start(const WebSettings& settings, std::string& error);
    void stop();
    int port() const { return port_; } // the port bound, also when the settings asked for any (0)

private:
    void routes();
    // The session of the request's cookie, or the user its HTTP Basic authentication names (as
    // scrapers send it; it carries no CSRF token, so it writes nothing).
    std::optional<WebSession> session(const httplib::Request& request);
    // Whether the login of `name` from `address` succeeds; slowed and logged as every login.
    std::optional<WebUser> logIn(const std::string& name, const std::string& password, const std::string& address,
                                 std::chrono::seconds& wait);
    // The session of a page's request; otherwise answers it (a redirect to the login, or 401).
    std::optional<WebSession> require(const httplib::Request& request, httplib::Response& response, bool page);
    // The session of an admin's write with its CSRF token; otherwise answers it (403).
    std::optional<WebSession> requireWrite(const httplib::Request& request, httplib::Response& response);
    // Runs `job` on the UI thread and returns its answer ("" when done); a text when it fails.
    std::string onUiThread(std::function<std::string()> job);
    std::vector<WebKeyRow> keyRows(uint16_t instance);
    void sensorPage(const httplib::Request& request, httplib::Response& response, const std::string& notice);

    HostKernel& kernel_;
    std::unique_ptr<WebModel> model_;
    WebSessions sessions_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    std::map<std::string, ModuleKeys> keys_; // by module GUID text, read at the start
};

} // namespace zulhost
