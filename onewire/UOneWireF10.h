// UOneWireF10: the reader of family 0x10, DS18S20 and DS1820 (half-degree register with
// extended resolution from the counter bytes). Its conversion is the family table's row.
#pragma once

#include "UOneWireReader.h"

using TOneWireF10 = TOneWireFamilyReader<0x10>;
