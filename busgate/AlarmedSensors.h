// AlarmedSensors: which sensor instance below an arbiter stands for which device, among those
// that judge alarms. A sensor with alarm thresholds declares its alarm (`Declared/Alarm`) and
// every sensor declares the ROM of its device (`Declared/Device` `Rom`); a declaration is public,
// so the arbiter reads them through the settings service. A device in alarm whose sensor has no
// thresholds (the factory TH 75 / TL 70 puts most parts in alarm) is nobody's business here.
// [UI thread]
#pragma once

#include <cstdint>
#include <map>

#include "OneWireRomText.h"
#include "ZULTypes.h"

using TAlarmedSensors = std::map<TRomArray, uint16_t>;

// The sensor instances connected to `arbiter` that declare an alarm, by the ROM of their device;
// empty without either service.
TAlarmedSensors AlarmedSensors(IZULSettings* settings, IZULInstanceControl* instanceControl, uint16_t arbiter);
