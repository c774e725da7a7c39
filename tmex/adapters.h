// The port adapters of libibfs32.so: the adapter table its driver reads port texts with and
// makes the ports' adapters from (rows: adapters.cpp).
#pragma once

#include "driver/AdapterKind.h"

namespace tmex {

AdapterTable adapterTable();

} // namespace tmex
