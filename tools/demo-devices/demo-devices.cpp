// demo-devices: the prepared description of the demo bus that `zulkernel --demo` stores its
// instances from, made at build time so that the host itself needs neither the driver nor the
// sensor plug-in's code. It searches the bus as the sensor plug-in does and writes one line per
// device the plug-in reads: its ROM id text and its family code.
//
//   demo-devices DRIVER BUSFILE OUTFILE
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: demo-devices DRIVER BUSFILE OUTFILE\n");
        return 2;
    }
    const std::string bus = argv[2];
    if (!iBTMEXPW::Load(argv[1])) {
        std::fprintf(stderr, "demo-devices: cannot load the 1-Wire driver: %s\n", iBTMEXPW::LastError().c_str());
        return 1;
    }
    int16_t portNum = 0, portType = 0;
    TOneWireDevices devices;
    bool ok = TMExtAddPort(("sim:" + bus).c_str(), &portNum, &portType) == 1 &&
              TMExtSetDefaultPort(portNum, portType) == 1;
    if (ok) {
        TOneWireBase search;
        ok = search.OpenPort() && search.GetDevices(devices, 0) >= 0;
    }
    if (!ok) {
        std::fprintf(stderr, "demo-devices: cannot search %s: %s\n", bus.c_str(), TMExtLastError());
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << "# The devices of the demo bus that the sensor plug-in reads: ROM id text, family code.\n"
           "# Made by demo-devices from the shipped demo bus; do not edit.\n";
    for (const TOneWireDevice& device : devices) {
        const TOneWireFamily* family = FindOneWireFamily(device.Family);
        if (!family || !family->Readable()) continue;
        char code[3];
        std::snprintf(code, sizeof code, "%02X", device.Family);
        out << ShortStringText(device.RomText) << ' ' << code << '\n';
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "demo-devices: cannot write %s\n", argv[3]);
        return 1;
    }
    iBTMEXPW::Unload();
    return 0;
}
