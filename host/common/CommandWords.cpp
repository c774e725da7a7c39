#include "CommandWords.h"

#include <algorithm>
#include <charconv>

namespace zulhost {

std::optional<std::string> CommandWords::option(const std::string& name)
{
    for (size_t i = 0; i < words_.size(); ++i) {
        if (words_[i] == name) {
            if (i + 1 >= words_.size()) throw CommandUsage(name + " needs a value");
            std::string v = words_[i + 1];
            words_.erase(words_.begin() + long(i), words_.begin() + long(i) + 2);
            return v;
        }
        if (words_[i].rfind(name + "=", 0) == 0) {
            std::string v = words_[i].substr(name.size() + 1);
            words_.erase(words_.begin() + long(i));
            return v;
        }
    }
    return std::nullopt;
}

bool CommandWords::flag(const std::string& name)
{
    auto it = std::find(words_.begin(), words_.end(), name);
    if (it == words_.end()) return false;
    words_.erase(it);
    return true;
}

std::vector<std::string> CommandWords::rest(size_t least, size_t most, const std::string& synopsis) const
{
    for (auto& w : words_)
        if (w.rfind("--", 0) == 0) throw CommandUsage("unknown option " + w + "; usage: zulkernel " + synopsis);
    if (words_.size() < least || words_.size() > most) throw CommandUsage("usage: zulkernel " + synopsis);
    return words_;
}

int64_t commandNumber(const std::string& text, int64_t low, int64_t high, const std::string& what)
{
    int64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < low || v > high)
        throw CommandUsage("\"" + text + "\" is no " + what);
    return v;
}

} // namespace zulhost
