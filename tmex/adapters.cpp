// The driver's adapter table. Adding a port adapter is a folder under tmex/ with its BusMaster
// and a factory of core/AdapterFactory.h, its library in tmex/CMakeLists.txt, and a row here;
// nothing in driver/ changes. The order of the rows is the order in which messages list the
// kinds ("unknown port kind 'usb' (sim, ds2480b or w1)").
#include "adapters.h"

#include "ds2480b/Ds2480bAdapter.h"
#include "sim/SimAdapter.h"
#include "tmex_ext.h"
#include "w1/W1Adapter.h"

namespace tmex {

namespace {

constexpr AdapterKind adapters[] = {
    // kind      TMEX port type           address   what the address names   factory, discovery
    {"sim",     TMEXT_PORT_TYPE_SIM,     "FILE",   "bus description file", &makeSimAdapter},
    {"ds2480b", TMEXT_PORT_TYPE_DS2480B, "DEVICE", "serial device",        &makeDs2480bAdapter,
     &findSerialDevices, false, "baud"},
    {"w1",      TMEXT_PORT_TYPE_W1,      "MASTER", "kernel 1-Wire bus master", &makeW1Adapter,
     &findW1Masters, true},
};

} // namespace

AdapterTable adapterTable()
{
    return adapters;
}

} // namespace tmex
