/*
 * Opens the path first and judges the open descriptor with fstat, so the checks and the reads
 * concern one and the same file even if the path is replaced meanwhile. Each failure leaves
 * through one lambda that builds the message and yields the empty optional.
 */
#include "UserFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zul {

namespace {

// Closes the descriptor on every path out.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a FIFO";
    if (S_ISSOCK(mode))
        return "it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    return "it is not a regular file";
}

} // namespace

std::optional<std::string> readUserFile(const std::string& path, std::string_view what, size_t maxBytes,
                                        std::string& error)
{
    // The reason arrives as a finished string, so errno is read before building the message can
    // change it.
    auto fail = [&](const std::string& why, const char* verb = "read") {
        error = path + ": cannot " + verb + " the " + std::string(what) + ": " + why;
        return std::nullopt;
    };
    // O_NONBLOCK: opening a FIFO without a writer, or a tty, would wait otherwise.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0)
        return fail(std::strerror(errno), "open");
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return fail(std::strerror(errno), "open");
    if (!S_ISREG(st.st_mode))
        return fail(kindOf(st.st_mode), "open");
    const std::string tooLarge = "it is larger than " + std::to_string(maxBytes) + " bytes";
    // Refuses early, before any read; a file of exactly maxBytes passes.
    if (static_cast<uint64_t>(st.st_size) > maxBytes)
        return fail(tooLarge);

    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came, so repeating it loses nothing.
            if (errno == EINTR)
                continue;
            return fail(std::strerror(errno));
        }
        if (n == 0)
            break;
        // Tested before appending, so content never exceeds the limit: with maxBytes 20000, a read
        // of 16384 fits, a further 4000 would make 20384 and is refused.
        if (content.size() + static_cast<size_t>(n) > maxBytes)
            return fail(tooLarge);
        content.append(buffer, static_cast<size_t>(n));
    }
    error.clear();
    return content;
}

} // namespace zul
