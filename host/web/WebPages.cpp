#include "WebPages.h"

#include "OneWireRomId.h"
#include "WebApi.h"

namespace zulhost {

std::string htmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

using E = std::string;

std::string page(const std::string& title, const std::string& kind, const std::string& body, const WebSession* session,
                 const std::string& data = {})
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>" + htmlEscape(title) + " – zulkernel</title>"
                       "<link rel=\"stylesheet\" href=\"/static/web.css\"></head>"
                       "<body data-page=\"" + kind + "\"" + data + "><header><a href=\"/\">zulkernel</a>";
    if (session)
        html += "<form method=\"post\" action=\"/logout\"><input type=\"hidden\" name=\"csrf\" value=\"" +
                htmlEscape(session->csrf) + "\"><span>" + htmlEscape(session->user) +
                (session->admin ? " (admin)" : "") + "</span> <button>Log out</button></form>";
    html += "</header><main>" + body + "</main>";
    if (kind == "sensor") html += "<script src=\"/static/chart.js\"></script>";
    html += "<script src=\"/static/web.js\"></script></body></html>\n";
    return html;
}

std::string stateCell(const WebSensor& s, int64_t now)
{
    const std::string state = s.state(now), cause = s.cause();
    return "<span class=\"state " + E(state == "never read" ? "never" : state) + "\">" + htmlEscape(state) + "</span>" +
           (cause.empty() ? E() : " <span class=\"cause\">" + htmlEscape(cause) + "</span>");
}

std::string valuesCell(const WebSensor& s)
{
    std::string html;
    for (const WebValue& v : s.values) html += "<div>" + htmlEscape(v.text) + "</div>";
    return html.empty() ? "–" : html;
}

} // namespace

std::string loginPage(const std::string& error)
{
    return page("Log in", "login",
                "<h1>Log in</h1>" + (error.empty() ? E() : "<p class=\"error\">" + htmlEscape(error) + "</p>") +
                    "<form method=\"post\" action=\"/login\" class=\"login\">"
                    "<label>User <input name=\"user\" autocomplete=\"username\" required autofocus></label>"
                    "<label>Password <input name=\"password\" type=\"password\" autocomplete=\"current-password\" "
                    "required></label><button>Log in</button></form>",
                nullptr);
}

std::string overviewPage(const WebModel::Snapshot& snap, const WebSession& session, int64_t now)
{
    std::string body = "<h1>Sensors</h1>";
    if (snap.buses.empty()) body += "<p>No sensor is set up yet.</p>";
    for (const WebBus& b : snap.buses) {
        body += "<section class=\"bus\"><h2>" + htmlEscape(b.name) + "</h2>";
        if (b.port)
            body += "<p class=\"port\">" + htmlEscape(b.port->name) + ": <span id=\"b" + std::to_string(b.id) +
                    "-state\" class=\"state " + htmlEscape(b.port->state) + "\">" + htmlEscape(b.port->state) +
                    "</span> <span id=\"b" + std::to_string(b.id) + "-cause\" class=\"cause\">" +
                    htmlEscape(b.port->cause) + "</span></p>";
        body += "<table><thead><tr><th>Sensor</th><th>Value</th><th>Age</th><th>State</th></tr></thead><tbody>";
        for (uint16_t id : b.sensors) {
            const WebSensor& s = snap.sensors.at(id);
            const std::string n = std::to_string(id);
            body += "<tr id=\"s" + n + "\" data-changed=\"" + std::to_string(s.newest()) + "\" data-stale-at=\"" +
                    std::to_string(s.staleAt()) + "\"><td><a href=\"/sensor/" + n + "\">" + htmlEscape(s.name) +
                    "</a><div class=\"rom\">" + htmlEscape(s.declaration.model) + " " +
                    htmlEscape(onewire::KernelRomId(s.declaration.rom)) + " " + htmlEscape(s.declaration.rom) + "</div></td><td class=\"value\">" + valuesCell(s) +
                    "</td><td class=\"age\"></td><td class=\"status\">" + stateCell(s, now) + "</td></tr>";
        }
        body += "</tbody></table></section>";
    }
    return page("Sensors", "overview", body, &session,
                " data-layout=\"" + std::to_string(snap.layout) + "\" data-version=\"" + std::to_string(snap.version) +
                    "\" data-now=\"" + std::to_string(now) + "\"");
}

std::string sensorPage(const WebSensor& s, const std::string& busName, const WebSession& session,
                       const std::vector<WebKeyRow>& keys, const std::string& notice, int64_t now)
{
    const std::string n = std::to_string(s.id);
    const Declaration& d = s.declaration;
    std::string body = "<h1>" + htmlEscape(s.name) + "</h1>" +
                       (notice.empty() ? E() : "<p class=\"notice\">" + htmlEscape(notice) + "</p>") +
                       "<dl class=\"facts\"><dt>Model</dt><dd>" + htmlEscape(d.model) + "</dd><dt>ROM id</dt><dd>" +
                       htmlEscape(onewire::KernelRomId(d.rom)) + " (" + htmlEscape(d.rom) + ")</dd><dt>Bus</dt><dd>" + htmlEscape(busName) + "</dd><dt>Value</dt><dd>" +
                       valuesCell(s) + "</dd><dt>State</dt><dd>" + stateCell(s, now) + "</dd>";
    if (d.health) {
        const DeclaredHealth& h = *d.health;
        auto when = [](const std::optional<double>& t) {
            return t ? "<time data-ms=\"" + std::to_string(webTimeOf(*t)) + "\"></time>" : E("never");
        };
        body += "<dt>Last good reading</dt><dd>" + when(h.lastGood) + "</dd><dt>Failures in a row</dt><dd>" +
                std::to_string(h.failures) + "</dd><dt>Readings</dt><dd>" + std::to_string(h.readings) +
                "</dd><dt>CRC errors</dt><dd>" + std::to_string(h.crcErrors) + "</dd><dt>Retries</dt><dd>" +
                std::to_string(h.retries) + "</dd><dt>Last failure</dt><dd>" + when(h.lastFailure) +
                (h.lastCause.empty() ? E() : " " + htmlEscape(h.lastCause)) + "</dd>";
    }
    body += "</dl><section class=\"history\"><h2>History</h2><div class=\"controls\">";
    if (s.values.size() > 1) {
        body += "<select id=\"variable\">";
        for (const WebValue& v : s.values)
            body += "<option value=\"" + htmlEscape(v.identifier) + "\">" + htmlEscape(v.identifier) + "</option>";
        body += "</select>";
    }
    for (const char* r : {"hour", "day", "week", "year"})
        body += "<button type=\"button\" data-range=\"" + E(r) + "\">" + E(r) + "</button>";
    body += "<label>from <input type=\"datetime-local\" id=\"from\"></label><label>to <input type=\"datetime-local\" "
            "id=\"to\"></label><button type=\"button\" id=\"pick\">show</button> <a id=\"csv\" href=\"#\">CSV</a>"
            "</div><p id=\"chart-note\"></p><div class=\"chart\"><canvas id=\"chart\"></canvas></div></section>";
    if (session.admin) {
        const std::string csrf = "<input type=\"hidden\" name=\"csrf\" value=\"" + htmlEscape(session.csrf) + "\">";
        body += "<section class=\"admin\"><h2>Settings</h2><form method=\"post\" action=\"/sensor/" + n +
                "/rename\">" + csrf + "<label>Name <input name=\"name\" value=\"" + htmlEscape(s.name) +
                "\" required></label><button>Rename</button></form>";
        if (keys.empty()) body += "<p>Its module declares no settings keys.</p>";
        else body += "<table><thead><tr><th>Key</th><th>Value</th><th></th></tr></thead><tbody>";
        for (const WebKeyRow& k : keys)
            body += "<tr><td>" + htmlEscape(k.path + "/" + k.key) + "<div class=\"meaning\">" + htmlEscape(k.meaning) +
                    "</div></td><td><form method=\"post\" action=\"/sensor/" + n + "/setting\" id=\"k-" +
                    htmlEscape(k.key) + "\">" + csrf + "<input type=\"hidden\" name=\"path\" value=\"" +
                    htmlEscape(k.path) + "\"><input type=\"hidden\" name=\"key\" value=\"" + htmlEscape(k.key) +
                    "\"><input name=\"value\" value=\"" + htmlEscape(k.value) + "\" aria-label=\"" +
                    htmlEscape(k.key) + "\"></form></td><td><button form=\"k-" + htmlEscape(k.key) +
                    "\">Set</button></td></tr>";
        if (!keys.empty()) body += "</tbody></table>";
        body += "</section>";
    }
    std::string first = s.values.empty() ? E() : s.values.front().identifier;
    return page(s.name, "sensor", body, &session,
                " data-sensor=\"" + n + "\" data-variable=\"" + htmlEscape(first) + "\"");
}

std::string messagePage(const std::string& title, const std::string& text)
{
    return page(title, "message", "<h1>" + htmlEscape(title) + "</h1><p>" + htmlEscape(text) + "</p>", nullptr);
}

const char* webStyle()
{
    return R"CSS(* { box-sizing: border-box; }
body { margin: 0; font-family: system-ui, sans-serif; color: #1b1f24; background: #f4f5f7; }
header { display: flex; justify-content: space-between; align-items: center; flex-wrap: wrap; gap: .5em;
  padding: .6em 1em; background: #25405e; color: #fff; }
header a { color: #fff; font-weight: bold; text-decoration: none; }
header form { margin: 0; }
main { padding: 1em; max-width: 70em; margin: auto; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; }
table { width: 100%; border-collapse: collapse; background: #fff; }
th, td { text-align: left; padding: .45em .6em; border-bottom: 1px solid #dde1e6; vertical-align: top; }
.rom, .meaning { font-size: .8em; color: #5b6470; word-break: break-all; }
.state { padding: .1em .45em; border-radius: .3em; font-size: .9em; white-space: nowrap; }
.state.ok { background: #d4f4dc; } .state.failing { background: #fbd3d3; }
.state.stale { background: #fbeac5; } .state.never, .state.unknown { background: #e3e5e8; }
.cause { font-size: .85em; color: #8a1c1c; }
.error { color: #8a1c1c; } .notice { background: #fff7d6; padding: .5em; }
form.login { display: grid; gap: .8em; max-width: 20em; }
label { display: inline-flex; gap: .4em; align-items: center; }
input, button, select { font: inherit; padding: .3em .5em; }
.facts { display: grid; grid-template-columns: max-content 1fr; gap: .3em 1em; }
.facts dd { margin: 0; }
.controls { display: flex; flex-wrap: wrap; gap: .4em; align-items: center; margin-bottom: .5em; }
.chart { position: relative; height: 22em; background: #fff; }
.admin form { margin: 0 0 .6em; }
@media (max-width: 600px) {
  main { padding: .5em; }
  th, td { padding: .35em .3em; font-size: .92em; }
  .chart { height: 16em; }
}
)CSS";
}

const char* webScript()
{
    return R"JS('use strict';
const body = document.body;
const offset = Number(body.dataset.now || Date.now()) - Date.now(); // the host's clock against ours
const hostNow = () => Date.now() + offset;
function ageText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return s + ' s';
  const m = Math.floor(s / 60); if (m < 60) return m + ' min';
  const h = Math.floor(m / 60); if (h < 24) return h + ' h ' + (m % 60) + ' min';
  return Math.floor(h / 24) + ' d ' + (h % 24) + ' h';
}
function setState(cell, state, cause) {
  cell.textContent = '';
  const s = document.createElement('span');
  s.className = 'state ' + (state === 'never read' ? 'never' : state);
  s.textContent = state;
  cell.appendChild(s);
  if (cause) { const c = document.createElement('span'); c.className = 'cause'; c.textContent = ' ' + cause; cell.appendChild(c); }
}
function tick() {
  for (const row of document.querySelectorAll('tr[data-changed]')) {
    const changed = Number(row.dataset.changed), staleAt = Number(row.dataset.staleAt);
    row.querySelector('.age').textContent = changed ? ageText(hostNow() - changed) : '–';
    const state = row.querySelector('.status .state');
    if (state && state.textContent === 'ok' && staleAt && hostNow() > staleAt) setState(row.querySelector('.status'), 'stale', '');
  }
  for (const t of document.querySelectorAll('time[data-ms]'))
    if (!t.textContent) t.textContent = new Date(Number(t.dataset.ms)).toLocaleString();
}
function follow() {
  const events = new EventSource('/events');
  events.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (String(m.layout) !== body.dataset.layout) { location.reload(); return; }
    for (const s of m.sensors) {
      const row = document.getElementById('s' + s.id);
      if (!row) continue;
      row.dataset.changed = s.changed; row.dataset.staleAt = s.staleAt;
      const value = row.querySelector('.value'); value.textContent = '';
      for (const v of s.values) { const d = document.createElement('div'); d.textContent = v.text; value.appendChild(d); }
      setState(row.querySelector('.status'), s.state, s.cause);
    }
    for (const b of m.buses) {
      const state = document.getElementById('b' + b.id + '-state');
      if (state) { state.className = 'state ' + b.state; state.textContent = b.state; }
      const cause = document.getElementById('b' + b.id + '-cause');
      if (cause) cause.textContent = b.cause;
    }
    tick();
  };
}
let chart = null;
function historyQuery(range) {
  const select = document.getElementById('variable');
  const variable = select ? select.value : body.dataset.variable;
  return 'var=' + encodeURIComponent(variable) + '&' + range;
}
async function draw(range) {
  const query = historyQuery(range);
  document.getElementById('csv').href = '/sensor/' + body.dataset.sensor + '/csv?' + query;
  const r = await fetch('/sensor/' + body.dataset.sensor + '/history?' + query);
  if (!r.ok) { document.getElementById('chart-note').textContent = 'The history cannot be read (' + r.status + ').'; return; }
  const h = await r.json();
  const point = (key) => h.points.map((p) => ({x: p.t, y: p[key]}));
  const datasets = [
    {label: 'min', data: point('min'), borderWidth: 0, pointRadius: 0, fill: false, spanGaps: false},
    {label: 'min–max', data: point('max'), borderWidth: 0, pointRadius: 0, fill: '-1',
     backgroundColor: 'rgba(37,64,94,0.18)', spanGaps: false},
    {label: h.identifier, data: point('mean'), borderColor: '#25405e', borderWidth: 1.5,
     pointRadius: h.points.length < 60 ? 2 : 0, fill: false, spanGaps: false}];
  document.getElementById('chart-note').textContent =
    (h.points.length ? '' : 'No values in this range. ') + (h.summary ? 'Older values are hourly summaries: the band is their minimum and maximum.' : '');
  body.dataset.points = h.points.filter((p) => p).length;
  if (chart) chart.destroy();
  chart = new Chart(document.getElementById('chart'), {
    type: 'line', data: {datasets},
    options: {animation: false, maintainAspectRatio: false, parsing: true,
      plugins: {legend: {labels: {filter: (i) => i.text !== 'min'}}},
      scales: {x: {type: 'linear', min: h.from, max: h.to,
                   ticks: {maxTicksLimit: 6, callback: (v) => new Date(v).toLocaleString([], {month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit'})}},
               y: {title: {display: !!h.unit, text: h.unit}}}}});
  body.dataset.drawn = 'yes';
}
function chartPage() {
  for (const b of document.querySelectorAll('button[data-range]')) b.onclick = () => draw('range=' + b.dataset.range);
  document.getElementById('pick').onclick = () => {
    const from = Date.parse(document.getElementById('from').value), to = Date.parse(document.getElementById('to').value);
    if (from < to) draw('from=' + from + '&to=' + to);
  };
  const select = document.getElementById('variable');
  if (select) select.onchange = () => draw('range=day');
  draw('range=day');
}
tick();
setInterval(tick, 1000);
if (body.dataset.page === 'overview') follow();
if (body.dataset.page === 'sensor') chartPage();
)JS";
}

} // namespace zulhost
