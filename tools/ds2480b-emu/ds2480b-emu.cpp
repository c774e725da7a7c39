// ds2480b-emu: a DS2480B serial adapter on a pseudo-terminal, over a simulated bus, so that
// DS2480B clients (tmexctl with a ds2480b: port, digitemp_DS9097U, owserver) can be tried
// without hardware.
//
//   ds2480b-emu [--link PATH] [--paced] [--max-baud RATE] [--counts FILE] BUSFILE
//
// Prints the pty's slave device (/dev/pts/N) on its first line and runs until interrupted.
// --link also makes PATH a symbolic link to it. Temperatures convert in real time. --paced
// gives every byte its real time at the chip's rate (9600 baud until the client raises it; a
// client whose line runs at another rate is not heard) and a client's start a 250 ms BREAK;
// --max-baud makes a chip or cable that fails above RATE; --counts
// keeps FILE up to date with the bytes each way, round trips and opens (benchmarks).
#include "ds2480b/Ds2480bEmulator.h"
#include "ProgramVersion.h"
#include "sim/BusDescription.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

const char* const Usage = "Usage: ds2480b-emu [--link PATH] [--paced] [--max-baud RATE] [--counts FILE] BUSFILE | --help | --version\n"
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
    std::string busFile, link, countsFile;
    tmex::Ds2480bEmulatorOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::fputs(zul::programVersionText("ds2480b-emu").c_str(), stdout);
            return 0;
        }
        if (arg == "--link" && i + 1 < argc)
            link = argv[++i];
        else if (arg == "--counts" && i + 1 < argc)
            countsFile = argv[++i];
        else if (arg == "--paced")
            options.paced = true;
        else if (arg == "--max-baud" && i + 1 < argc) {
            const std::string rate = argv[++i];
            if (rate != "9600" && rate != "19200" && rate != "57600" && rate != "115200")
                return usageError("--max-baud takes 9600, 19200, 57600 or 115200, not " + rate);
            options.maxBaud = std::stoi(rate);
        } else if (arg == "--max-baud")
            return usageError("--max-baud needs a RATE");
        else if (arg == "--link" || arg == "--counts")
            return usageError(arg + " needs a " + (arg == "--link" ? "PATH" : "FILE"));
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
    auto emulator = tmex::Ds2480bEmulator::start(std::move(bus), error, options);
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
    std::string written;
    while (!stopRequested) {
        ::usleep(20 * 1000);
        if (!countsFile.empty()) {
            tmex::Ds2480bLineCounts c = emulator->counts();
            std::string text = "bytes_in=" + std::to_string(c.bytesIn) + " bytes_out="
                               + std::to_string(c.bytesOut) + " round_trips="
                               + std::to_string(c.roundTrips) + " opens=" + std::to_string(c.opens)
                               + "\n";
            if (text != written) {
                std::string temporary = countsFile + ".new";
                if (FILE* f = std::fopen(temporary.c_str(), "w")) {
                    std::fputs(text.c_str(), f);
                    std::fclose(f);
                    std::rename(temporary.c_str(), countsFile.c_str());
                    written = text;
                }
            }
        }
        // Bytes the chip did not understand go to stderr as they come.
        std::vector<std::string> complaints = emulator->complaints();
        for (; reported < complaints.size(); ++reported)
            std::fprintf(stderr, "ds2480b-emu: not understood: %s\n", complaints[reported].c_str());
    }
    if (!link.empty())
        ::unlink(link.c_str());
    return 0;
}
