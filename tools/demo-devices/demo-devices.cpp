// demo-devices: the prepared description of the demo bus that `zulkernel --demo` stores its
// instances from, made at build time so that the host itself needs neither the driver nor the
// sensor plug-in's code. It searches each bus as the sensor plug-in does and writes one line per
// device the plug-in reads: its ROM id text, its family code and the bus it is on (1 for the
// first bus file, the demo's port 1, 2 for the second, ...).
//
//   demo-devices DRIVER OUTFILE BUSFILE...
#include <cstdio>
#include <fstream>
#include <string>

#include "OneWireFamilies.h"
#include "OneWireRomText.h"
#include "UOneWireBase.h"
#include "iBTMEXPW.h"
#include "tmex_ext.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: demo-devices DRIVER OUTFILE BUSFILE...\n");
        return 2;
    }
    if (!iBTMEXPW::Load(argv[1])) {
        std::fprintf(stderr, "demo-devices: cannot load the 1-Wire driver: %s\n", iBTMEXPW::LastError().c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "# The devices of the demo buses that the sensor plug-in reads: ROM id text, family code, bus.\n"
           "# Made by demo-devices from the shipped demo buses; do not edit.\n";
    for (int bus = 1; bus + 2 < argc; ++bus) {
        const std::string file = argv[bus + 2];
        TOneWireDevices devices;
        TOneWireBase search;
        // A search that broke off part-way would leave devices out of the demo: a failure too.
        if (!search.OpenPort("sim:" + file) || search.GetDevices(devices, 0) < 0 ||
            search.LastFault().Cause != TReadingCause::None) {
            std::fprintf(stderr, "demo-devices: cannot search %s: %s\n", file.c_str(), TMExtLastError());
            return 1;
        }
        for (const TOneWireDevice& device : devices) {
            const TOneWireFamily* family = FindOneWireFamily(device.Family);
            if (!family || !family->Readable()) continue;
            char code[3];
            std::snprintf(code, sizeof code, "%02X", device.Family);
            out << ShortStringText(device.RomText) << ' ' << code << ' ' << bus << '\n';
        }
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "demo-devices: cannot write %s\n", argv[2]);
        return 1;
    }
    iBTMEXPW::Unload();
    return 0;
}
