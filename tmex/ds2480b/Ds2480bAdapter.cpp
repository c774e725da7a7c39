#include "ds2480b/Ds2480bAdapter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tmex {

namespace {
constexpr const char* NotAvailable = "DS2480B adapter not available in this build";
}

Ds2480bAdapter::Ds2480bAdapter(std::string device) : device_(std::move(device)) {}

Ds2480bAdapter::~Ds2480bAdapter()
{
    close();
}

bool Ds2480bAdapter::open()
{
    if (fd_ >= 0)
        return true;
    // Non-blocking, so that a modem line that never comes up cannot hang the open.
    int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError("cannot open " + device_ + ": " + std::strerror(errno));
        return false;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        setError(device_ + " is not a serial device");
        return false;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        setError("cannot get " + device_ + " for this process alone: " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void Ds2480bAdapter::close()
{
    if (fd_ < 0)
        return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

ResetResult Ds2480bAdapter::reset()
{
    setError(NotAvailable);
    return ResetResult::Error;
}

std::optional<bool> Ds2480bAdapter::touchBit(bool, bool)
{
    setError(NotAvailable);
    return std::nullopt;
}

bool Ds2480bAdapter::setStrongPullup(bool on)
{
    if (!on)
        return true; // the line is never driven, so it is already at its normal level
    setError(NotAvailable);
    return false;
}

} // namespace tmex
