// What every program prints for --version: its name and the project's version ("tmexctl 1.2.0").
#pragma once

#include <string>

#include "ZULVersion.h"

namespace zul {

inline std::string programVersionText(const char* program) { return std::string(program) + " " ZUL_PROJECT_VERSION_TEXT "\n"; }

} // namespace zul
