// The text behind the last failing driver call, kept per thread (TMExtLastError).
#pragma once

#include <string>

namespace tmex {

void setLastError(std::string text) noexcept;
void clearLastError() noexcept;
const char* lastError() noexcept; // valid until the next driver call on this thread

} // namespace tmex
