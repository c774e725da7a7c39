// w1-emu: the Linux kernel's 1-Wire core as its netlink protocol shows it, over a simulated
// bus, on a unix socket; so that the w1 adapter can be tried without the kernel modules.
//
//   w1-emu [--socket PATH] BUSFILE
//
// Prints the port text to use (w1:w1_bus_master1@PATH) on its first line and runs until
// interrupted. Temperatures convert in real time.
#include "ProgramVersion.h"
#include "sim/BusDescription.h"
#include "w1/W1Emulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

// The help asked for goes to standard output, a usage error's to standard error.
int usage(std::FILE* to = stderr)
{
    std::fprintf(to, "Usage: w1-emu [--socket PATH] BUSFILE | --help | --version\n"
                         "Serves the kernel side of the w1 netlink protocol over the simulated bus\n"
                         "BUSFILE (format: docs/bus-description.md) on a unix socket, and prints the\n"
                         "port text to use, e.g. w1:w1_bus_master1@/run/user/1000/w1-emu-4242.sock.\n"
                         "Then: tmexctl --port PORT list\n");
    return 2;
}

std::string defaultSocket()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime == '/' ? runtime : "/tmp";
    return folder + "/w1-emu-" + std::to_string(::getpid()) + ".sock";
}

} // namespace

int main(int argc, char** argv)
{
    std::string busFile, socket;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return usage(stdout), 0;
        if (arg == "--version")
            return std::fputs(zul::programVersionText("w1-emu").c_str(), stdout), 0;
        if (arg == "--socket" && i + 1 < argc)
            socket = argv[++i];
        else if (busFile.empty() && !arg.starts_with("-"))
            busFile = arg;
        else
            return usage();
    }
    if (busFile.empty())
        return usage();
    if (socket.empty())
        socket = defaultSocket();
    if (socket.front() != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return std::fprintf(stderr, "w1-emu: cannot tell the working folder\n"), 1;
        socket = std::string(cwd) + "/" + socket;
    }

    std::string error;
    std::shared_ptr<tmex::SimBus> bus = tmex::loadBusDescription(
        busFile, std::make_shared<tmex::SteadySimClock>(), error);
    if (!bus) {
        std::fprintf(stderr, "w1-emu: %s\n", error.c_str());
        return 1;
    }
    auto emulator = tmex::W1Emulator::start(std::move(bus), socket, error);
    if (!emulator) {
        std::fprintf(stderr, "w1-emu: cannot serve on %s\n", error.c_str());
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("%s\n", emulator->portText().c_str());
    std::fflush(stdout);
    while (!stopRequested)
        ::usleep(100 * 1000);
    return 0;
}
