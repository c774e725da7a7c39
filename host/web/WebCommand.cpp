#include "WebCommand.h"

#include <iostream>
#include <termios.h>
#include <unistd.h>

#include "CommandWords.h"
#include "HostStore.h"
#include "WebSettings.h"
#include "WebUsers.h"

namespace zulhost {

namespace {

// PORT, ADDR:PORT, [IPv6]:PORT; an address left out is loopback.
void parseListen(const std::string& text, WebSettings& s)
{
    std::string address = WebSettings::kLoopback, port = text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) throw CommandUsage("\"" + text + "\" is no [ADDRESS]:PORT");
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (auto colon = text.rfind(':'); colon != std::string::npos) {
        if (text.find(':') != colon) throw CommandUsage("an IPv6 address goes in brackets: [::1]:8080");
        if (colon > 0) address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (address.empty()) throw CommandUsage("no address in \"" + text + "\"");
    s.address = address;
    s.port = static_cast<int>(commandNumber(port, 0, 65535, "port (1 to 65535, or 0: any free one, named in the log)"));
}

void show(const WebSettings& s, std::ostream& out)
{
    out << "the web page is " << (s.enabled ? "on" : "off") << "\n"
        << "  listen      " << (s.tls() ? "https://" : "http://") << s.listenText() << "\n"
        << "  TLS         " << (s.tls() ? "certificate " + s.tlsCert + ", key " + s.tlsKey : std::string("off")) << "\n";
    if (auto problem = s.problem()) out << "problem: " << *problem << "\n";
}

// One line of standard input, without echo on a terminal.
std::string readPassword(std::istream& in)
{
    const bool terminal = &in == &std::cin && ::isatty(0);
    termios saved{};
    if (terminal) {
        std::cerr << "password: " << std::flush;
        ::tcgetattr(0, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(0, TCSANOW, &quiet);
    }
    std::string password;
    const bool read = static_cast<bool>(std::getline(in, password));
    if (terminal) {
        ::tcsetattr(0, TCSANOW, &saved);
        std::cerr << "\n";
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (!read || password.empty()) throw CommandUsage("no password on standard input");
    return password;
}

} // namespace

void runWebCommand(std::vector<std::string> arguments, const WebCommandContext& c)
{
    CommandWords a(std::move(arguments));
    auto listen = a.option("--listen");
    auto cert = a.option("--tls-cert");
    auto key = a.option("--tls-key");
    const auto rest = a.rest(0, 1, kWebSynopsis);
    if (!rest.empty()) {
        if (rest.front() != "off") throw CommandUsage("\"" + rest.front() + "\": " + kWebSynopsis);
        if (listen || cert || key) throw CommandUsage("\"web off\" takes no options");
        c.holdDataFolder();
        WebSettings s = WebSettings::load(c.store());
        s.enabled = false;
        if (!s.save(c.store())) throw CommandFailure("the settings could not be stored");
        c.out << "the web page is off\n";
        return;
    }
    if (!listen) {
        if (cert || key) throw CommandUsage("the TLS files go with --listen");
        show(WebSettings::load(c.store()), c.out);
        return;
    }
    // The whole configuration is the command's: TLS is off unless its files are given.
    WebSettings s;
    s.enabled = true;
    parseListen(*listen, s);
    s.tlsCert = cert.value_or("");
    s.tlsKey = key.value_or("");
    if (auto problem = s.problem()) throw CommandUsage(*problem);
    c.holdDataFolder();
    if (!s.save(c.store())) throw CommandFailure("the settings could not be stored");
    show(s, c.out);
    if (webusers::list(c.store()).empty())
        c.out << "no user can log in yet; add one with \"zulkernel web-user add NAME --admin\"\n";
}

void runWebUserCommand(std::vector<std::string> arguments, const WebCommandContext& c)
{
    CommandWords a(std::move(arguments));
    const bool admin = a.flag("--admin");
    const auto w = a.rest(1, 2, kWebUserSynopsis);
    const std::string& verb = w[0];
    if (verb == "list" && w.size() == 1 && !admin) {
        const auto users = webusers::list(c.store());
        if (users.empty()) c.out << "no web users yet; add one with \"zulkernel web-user add NAME [--admin]\"\n";
        for (const WebUser& u : users) c.out << u.name << (u.admin ? "  admin" : "  reader") << "\n";
        return;
    }
    if (w.size() != 2 || (verb != "add" && verb != "remove") || (admin && verb != "add"))
        throw CommandUsage(kWebUserSynopsis);
    const std::string& name = w[1];
    if (auto problem = webusers::nameProblem(name)) throw CommandUsage(*problem);
    if (verb == "remove") {
        c.holdDataFolder();
        if (!webusers::remove(c.store(), name)) throw CommandFailure("there is no web user \"" + name + "\"");
        c.out << "removed the web user " << name << "\n";
        return;
    }
    const std::string password = readPassword(c.in);
    c.holdDataFolder();
    const bool existed = webusers::find(c.store(), name).has_value();
    if (!webusers::store(c.store(), name, password, admin)) throw CommandFailure("the user could not be stored");
    c.out << (existed ? "changed the web user " : "added the web user ") << name << (admin ? " (admin)" : " (reader)")
          << "\n";
}

} // namespace zulhost
