// UOneWireF28: the reader of family 0x28, DS18B20 (two's-complement register in 1/16 degree).
// Its conversion is the family table's row.
#pragma once

#include "UOneWireReader.h"

using TOneWireF28 = TOneWireFamilyReader<0x28>;
