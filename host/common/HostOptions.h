// The command line of zulkernel: global options, and a subcommand for managing the store.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zulhost {

struct HostOptions {
    bool headless = false;
    bool demo = false;
    bool help = false;
    bool version = false; // --version: the program's version
    std::string dataFolder;   // empty: the default
    std::string pluginFolder; // empty: the default
    std::string screenshot;   // save a picture of the main window there, then quit
    std::string command;      // empty: run the host
    std::vector<std::string> arguments; // the command's own words and options
};

// Global options may stand before or after the command; everything else belongs to the
// command. Returns nothing and sets `error` on a usage error.
std::optional<HostOptions> parseOptions(int argc, char** argv, std::string& error);

// $XDG_DATA_HOME/zulkernel, or ~/.local/share/zulkernel.
std::string defaultDataFolder();
// lib/zulkernel/plugins beside the program's folder bin/, in the build folder as installed.
std::string defaultPluginFolder();
// Fills in the defaults of empty folders and makes them absolute.
void resolveFolders(HostOptions& options);

std::string usageText();

// Holds the data folder for one process (a host, or a command that changes the store), so that
// two of them never write the same store. Released with the object.
class DataFolderLock {
public:
    explicit DataFolderLock(const std::string& folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    bool held() const { return fd_ >= 0 && held_; }
    // Whether a running host (or command) holds it; otherwise a lock that is not held could not
    // be taken at all (a read-only or full folder).
    bool heldByAnother() const { return heldByAnother_; }
    // The process that holds it, when another one does; 0 when unknown.
    long holder() const { return holder_; }
    // The process of a zulkernel that holds the lock of `folder` now; 0 when none does.
    static long runningHost(const std::string& folder);
    // Why it is not held, as a sentence for the user; empty when held.
    const std::string& problem() const { return problem_; }

private:
    int fd_ = -1;
    bool held_ = false;
    bool heldByAnother_ = false;
    long holder_ = 0;
    std::string problem_;
};

} // namespace zulhost
