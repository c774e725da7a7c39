// The words of a zulkernel command after its name: options ("--path P" or "--path=P") and flags
// are taken out by name first, then the words left are checked against the command's synopsis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zulhost {

// A command line the command cannot take (exit status 2), and a command that failed (1), each
// as a sentence for the user.
struct CommandUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct CommandFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CommandWords {
public:
    explicit CommandWords(std::vector<std::string> words) : words_(std::move(words)) {}

    // The value of an option, taken out; nothing when it is not given.
    std::optional<std::string> option(const std::string& name);
    // Whether a flag is given; taken out.
    bool flag(const std::string& name);
    // The words left, `least` to `most` of them and none an option; otherwise CommandUsage with
    // the synopsis ("add MODULE NAME [--parent ID]").
    std::vector<std::string> rest(size_t least, size_t most, const std::string& synopsis) const;
    // Every word not taken out yet.
    const std::vector<std::string>& all() const { return words_; }

private:
    std::vector<std::string> words_;
};

// `text` as a whole number from `low` to `high`; otherwise CommandUsage: "\"x\" is no `what`".
int64_t commandNumber(const std::string& text, int64_t low, int64_t high, const std::string& what);

} // namespace zulhost
