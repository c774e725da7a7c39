#include "core/LastError.h"

namespace tmex {

namespace {
thread_local std::string t_lastError;
}

void setLastError(std::string text) noexcept
{
    t_lastError = std::move(text); // a move does not allocate
}

void clearLastError() noexcept
{
    t_lastError.clear();
}

const char* lastError() noexcept
{
    return t_lastError.c_str();
}

} // namespace tmex
