#include "HostOptions.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zulhost {

std::optional<HostOptions> parseOptions(int argc, char** argv, std::string& error)
{
    HostOptions o;
    error.clear();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An empty value is refused: an empty folder would quietly mean the default one, which
        // for --data is the user's real data.
        auto value = [&](const std::string& name, std::string& into) {
            if (a.rfind(name + "=", 0) == 0) {
                into = a.substr(name.size() + 1);
            } else if (a == name) {
                if (i + 1 >= argc) {
                    error = name + " needs a value";
                    return false;
                }
                into = argv[++i];
            } else {
                return false;
            }
            if (into.empty()) error = name + " needs a value, not an empty text";
            return true;
        };
        if (a == "--headless") o.headless = true;
        else if (a == "--demo") o.demo = true;
        else if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--version" && o.command.empty()) o.version = true;
        else if (value("--data", o.dataFolder) || value("--plugins", o.pluginFolder) || value("--screenshot", o.screenshot)) {
        } else if (!error.empty()) {
            return std::nullopt;
        } else if (o.command.empty() && !a.empty() && a[0] == '-') {
            error = "unknown option " + a;
            return std::nullopt;
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.arguments.push_back(a);
        }
        if (!error.empty()) return std::nullopt;
    }
    if (o.command == "help") {
        o.help = true;
        o.command.clear();
    }
    return o;
}

// Absolute and without "." or ".." steps, as every message shows it.
static std::string absolute(const std::string& path)
{
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    return p.lexically_normal().string();
}

std::string defaultDataFolder()
{
    // XDG: a relative XDG_DATA_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/zulkernel";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/zulkernel";
}

std::string defaultPluginFolder()
{
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ZUL_PLUGIN_RELPATH;
    // The build folder and an installation lay out the program and its plug-ins alike.
    const std::filesystem::path program(std::string(exe, static_cast<size_t>(n)));
    return (program.parent_path() / ZUL_PLUGIN_RELPATH).lexically_normal().string();
}

void resolveFolders(HostOptions& o)
{
    o.dataFolder = absolute(o.dataFolder.empty() ? defaultDataFolder() : o.dataFolder);
    o.pluginFolder = absolute(o.pluginFolder.empty() ? defaultPluginFolder() : o.pluginFolder);
    while (o.dataFolder.size() > 1 && o.dataFolder.back() == '/') o.dataFolder.pop_back();
    while (o.pluginFolder.size() > 1 && o.pluginFolder.back() == '/') o.pluginFolder.pop_back();
}

std::string usageText()
{
    return R"(zulkernel - the host for the 1-Wire plug-ins TMEX (BusGate) and OneWire (SensorNode)

Usage:
  zulkernel [--headless] [--data DIR] [--plugins DIR]     run the host
  zulkernel COMMAND [ARGUMENTS] [--data DIR] [--plugins DIR]  manage the store

Running the host:
  Without a command zulkernel loads every plug-in, starts the stored instances
  and opens its main window. With --headless (or when there is no display) it
  runs without a window and logs to standard error and to the log file; stop
  it with Ctrl+C or SIGTERM, and every instance saves its settings.

Options:
  --headless       run without a window (for a server or a service manager)
  --data DIR       the data folder: database zulkernel.db and log zulkernel.log
                   (default: $XDG_DATA_HOME/zulkernel, or ~/.local/share/zulkernel)
  --plugins DIR    the folder of the plug-in libraries (default:
                   lib/zulkernel/plugins beside the zulkernel program's bin/)
  --demo           run the demo with a simulated 1-Wire bus
  --screenshot FILE  open the window, save a picture of it to FILE, quit
  --help, help     this text
  --version        the version of zulkernel

Commands (they work on the store; while a host runs on the same data folder,
only the listing commands may be used):
  modules                          the modules the plug-in folder offers
  instances                        the stored instances, devices below their port
  adopt [--port PORT] [--interval MINUTES] [--prefix TEXT] [--dry-run]
                                   search the bus of every TMEX instance (or
                                   the port named, which gets one if none has
                                   it; none at all: the default port) and make
                                   a OneWire instance and a float variable
                                   PREFIX.NAME (default OneWire) for each device
                                   it reads that no instance has yet; NAME is
                                   the bus file's name of the device or its
                                   kernel ROM id; read at each start, then every
                                   MINUTES (default 5); --dry-run only shows it
  add MODULE NAME [--parent ID]    a new instance; MODULE is a module name such
                                   as TMEX or OneWire, or a module GUID
  delete ID                        an instance and its settings; what is
                                   connected to it stays, unconnected
  rename ID NAME                   give an instance another name
  connect ID PARENT                connect an instance to another one (a OneWire
                                   device to its TMEX port); "connect ID none"
                                   disconnects it
  settings ID                      every settings key of an instance
  get ID KEY [--path PATH]         one value (PATH defaults to Settings)
  set ID KEY VALUE [--path PATH] [--integer|--string|--boolean|--float|--int64|--datetime]
                                   write one value; the kind defaults to the
                                   key's present kind, else string
  unset ID KEY [--path PATH]       remove one key
  variables                        the host variables: value and unit ("never
                                   set" until set), time of the change, age
  status                           the health of each sensor: last good reading,
                                   failures in a row, CRC errors, retries, cause
  add-variable IDENT TYPE          a new variable; TYPE is boolean, integer,
                                   float, string or datetime
  delete-variable IDENT [--delete-history]
                                   remove a variable; its history stays
                                   unless --delete-history
  history IDENT [--since TIME] [--until TIME] [--summaries] [--csv]
                                   every stored value of a variable with its
                                   time (--summaries: one line per hour,
                                   minimum, mean, maximum, count); TIME is
                                   2026-05-01, 2026-05-01T10:15:00+02:00 (local
                                   time without an offset), now, or 30m, 6h,
                                   7d, 2w before now; --csv for spreadsheets
  delete-history IDENT             remove the history of a variable
  store [--check]                  the database: its size, the history and
                                   its retention; --check reads the whole file
                                   through SQLite's quick_check (the host does at
                                   its start)
  set-retention [--raw-days N] [--summary-days N]
                                   keep every value N days (default 30) and
                                   hourly summaries N days (default 1825)
  mqtt                             the MQTT settings (publishing is off by default)
  mqtt HOST[:PORT] [OPTIONS]       publish every variable to that MQTT broker, with
                                   Home Assistant discovery of the temperature sensors:
                                   --client-id ID, --user NAME, --password-file FILE
                                   or --password-stdin, --tls, --ca-file FILE,
                                   --prefix TOPIC (default: the machine's name),
                                   --qos 0|1|2 (default 1), --no-retain,
                                   --discovery-prefix TOPIC (default homeassistant),
                                   --no-discovery; options not given take their default
  mqtt off                         stop publishing (the settings stay)
  web                              the web page's settings (off by default)
  web --listen [ADDR:]PORT [--tls-cert FILE --tls-key FILE]
                                   serve the web page on ADDR (default 127.0.0.1,
                                   loopback only), over HTTPS with the two files
  web off                          stop serving the web page (the settings stay)
  web-user add NAME [--admin]      a user of the web page, its password read from
                                   standard input; an admin may change sensors
  web-user remove NAME, web-user list

Example: every sensor of the default port, read every 5 minutes
  zulkernel adopt --dry-run                     what it would make
  zulkernel adopt                               -> a TMEX instance, a OneWire
                                                   instance and variable each
  zulkernel rename 2 Kitchen                    names as you like them
  zulkernel --headless
One sensor by hand: "add TMEX PORT", "add OneWire NAME --parent 1",
"add-variable IDENT float", then "set 2 DeviceID ROMID" ("tmexctl list" shows
it), "set 2 DeviceFamily 0x28", "set 2 Interval 5", "set 2 Variable1 IDENT".
"zulkernel --demo" sets up and runs a simulated bus.
)";
}

DataFolderLock::DataFolderLock(const std::string& folder)
{
    const std::string file = folder + "/zulkernel.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // Not a running host: the folder is read-only, full or not ours.
        problem_ = "cannot lock the data folder " + folder + ": cannot make " + file + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, pid.data(), pid.size(), 0) < 0) {
        }
        return;
    }
    if (errno != EWOULDBLOCK) {
        problem_ = "cannot lock the data folder " + folder + ": " + file + ": " + std::strerror(errno);
        return;
    }
    char buf[32] = {};
    if (::pread(fd_, buf, sizeof buf - 1, 0) > 0) holder_ = std::atol(buf);
    heldByAnother_ = true;
    problem_ = "another zulkernel is running on the data folder " + folder +
               (holder_ ? " (process " + std::to_string(holder_) + ")" : std::string());
}

long DataFolderLock::runningHost(const std::string& folder)
{
    const int fd = ::open((folder + "/zulkernel.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    long pid = 0;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
    } else {
        char buf[32] = {};
        if (::pread(fd, buf, sizeof buf - 1, 0) > 0) pid = std::atol(buf);
    }
    ::close(fd);
    return pid == ::getpid() ? 0 : pid;
}

DataFolderLock::~DataFolderLock()
{
    if (fd_ >= 0) ::close(fd_);
}

} // namespace zulhost
