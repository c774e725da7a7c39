// The web page's HTML, rendered on the server, and its one script and style sheet. Every text
// from the store goes through htmlEscape. The script follows the live stream on the overview and
// draws the chart on a sensor's page; it fetches nothing from outside the host.
#pragma once

#include <string>
#include <vector>

#include "WebModel.h"
#include "WebSessions.h"

namespace zulhost {

std::string htmlEscape(const std::string& text);

// One key a sensor's module declares, as an admin may change it.
struct WebKeyRow {
    std::string path, key, kind, value, meaning;
};

std::string loginPage(const std::string& error);
std::string overviewPage(const WebModel::Snapshot& snapshot, const WebSession& session, int64_t now);
std::string sensorPage(const WebSensor& sensor, const std::string& busName, const WebSession& session,
                       const std::vector<WebKeyRow>& keys, const std::string& notice, int64_t now);
std::string messagePage(const std::string& title, const std::string& text);

const char* webScript();
const char* webStyle();

} // namespace zulhost
