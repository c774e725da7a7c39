// The command line of zulkernel (words split at NUL bytes), and the names rule over each word.
#include "HostOptions.h"
#include "HostRules.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words{"zulkernel"};
    words.emplace_back();
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) words.emplace_back();
        else words.back() += static_cast<char>(data[i]);
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string error;
    auto options = zulhost::parseOptions(static_cast<int>(words.size()), argv.data(), error);
    if (options && !error.empty()) std::abort();
    // An empty folder never gets through: it would mean the user's real data folder. (Later
    // words may be the value of an option, so only the first one is known to be an option.)
    if (options && (words[1] == "--data=" || words[1] == "--plugins=")) std::abort();
    for (const auto& w : words) {
        const bool clean = zulhost::validInstanceName(w);
        if (clean && (!zulhost::validUtf8(w) || zulhost::hasControlCharacter(w))) std::abort();
        if (zulhost::compareFolded(w, w) != 0) std::abort();
        if (clean && zulhost::compareFolded(zulhost::foldCase(w), w) != 0) std::abort();
    }
    return 0;
}
