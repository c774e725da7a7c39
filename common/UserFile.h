// Reading a file a user names (a bus description, a port configuration, the demo's buses): the one way the project
// does it. A FIFO or a device never blocks the caller and is refused, only a regular file is read,
// its size is checked while reading (a file may grow, and /proc files report size 0), and a read
// error is an error, never an empty file. [any thread]
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zul {

// The whole file, or nothing with `error` set to "PATH: cannot open the WHAT: why" (it cannot
// be opened, or is no regular file) or "PATH: cannot read the WHAT: why".
// `what` names the file's role ("bus description").
std::optional<std::string> readUserFile(const std::string& path, std::string_view what, size_t maxBytes,
                                        std::string& error);

} // namespace zul
