// ds2480b-emu: a DS2480B serial adapter on a pseudo-terminal, over a simulated bus, so that
// DS2480B clients (tmexctl with a ds2480b: port, digitemp_DS9097U, owserver) can be tried
// without hardware.
//
//   ds2480b-emu [--link PATH] BUSFILE
//
// Prints the pty's slave device (/dev/pts/N) on its first line and runs until interrupted.
// --link also makes PATH a symbolic link to it. Temperatures convert in real time.
#include "ds2480b/Ds2480bEmulator.h"
#include "sim/BusDescription.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

const char* const Usage = "Usage: ds2480b-emu [--link PATH] BUSFILE\n"
                         "Runs an emulated DS2480B adapter over the simulated bus BUSFILE (format:\n"
                         "docs/bus-description.md) and prints its serial device, e.g. /dev/pts/4.\n"
                         "Then: tmexctl --port ds2480b:/dev/pts/4 list\n";

// A usage error names what was wrong; the help asked for goes to standard output.
int usageError(const std::string& problem)
{
    std::fprintf(stderr, "ds2480b-emu: %s\n%s", problem.c_str(), Usage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string busFile, link;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--link" && i + 1 < argc)
            link = argv[++i];
        else if (arg == "--link")
            return usageError("--link needs a PATH");
        else if (arg.starts_with("-"))
            return usageError("unknown option " + arg);
        else if (busFile.empty())
            busFile = arg;
        else
            return usageError("one BUSFILE only, not also " + arg);
    }
    if (busFile.empty())
        return usageError("no BUSFILE given");

    std::string error;
    std::shared_ptr<tmex::SimBus> bus = tmex::loadBusDescription(
        busFile, std::make_shared<tmex::SteadySimClock>(), error);
    if (!bus) {
        std::fprintf(stderr, "ds2480b-emu: %s\n", error.c_str());
        return 1;
    }
    auto emulator = tmex::Ds2480bEmulator::start(std::move(bus), error);
    if (!emulator) {
        std::fprintf(stderr, "ds2480b-emu: cannot open a pty: %s\n", error.c_str());
        return 1;
    }
    if (!link.empty()) {
        ::unlink(link.c_str());
        if (::symlink(emulator->slavePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "ds2480b-emu: cannot link %s: %s\n", link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("%s\n", emulator->slavePath().c_str());
    std::fflush(stdout);

    size_t reported = 0;
    while (!stopRequested) {
        ::usleep(100 * 1000);
        // Bytes the chip did not understand go to stderr as they come.
        std::vector<std::string> complaints = emulator->complaints();
        for (; reported < complaints.size(); ++reported)
            std::fprintf(stderr, "ds2480b-emu: not understood: %s\n", complaints[reported].c_str());
    }
    if (!link.empty())
        ::unlink(link.c_str());
    return 0;
}
