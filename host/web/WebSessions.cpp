#include "WebSessions.h"

#include <algorithm>

#include <sodium.h>

namespace zulhost {

std::string WebSessions::newToken()
{
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[2 * sizeof bytes + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

bool WebSessions::sameToken(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string WebSessions::open(const std::string& user, bool admin)
{
    const std::string token = newToken();
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // The ones unused for too long go whenever a new one comes.
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it->second.used > kIdle ? sessions_.erase(it) : std::next(it);
    sessions_[token] = {{user, admin, newToken()}, now};
    return token;
}

std::optional<WebSession> WebSessions::find(const std::string& token)
{
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    const auto now = Clock::now();
    if (now - it->second.used > kIdle) {
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.used = now;
    return it->second.session;
}

void WebSessions::close(const std::string& token)
{
    std::lock_guard lock(mutex_);
    sessions_.erase(token);
}

void WebSessions::closeUser(const std::string& user)
{
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = it->second.session.user == user ? sessions_.erase(it) : std::next(it);
}

std::chrono::seconds WebSessions::loginWait(const std::string& address)
{
    std::lock_guard lock(mutex_);
    auto it = failures_.find(address);
    if (it == failures_.end()) return {};
    const auto left = it->second.until - Clock::now();
    return left > Clock::duration::zero() ? std::chrono::ceil<std::chrono::seconds>(left) : std::chrono::seconds{};
}

void WebSessions::loginFailed(const std::string& address)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // An address whose last failure is longer ago than the longest wait starts afresh, so the
    // table stays small.
    for (auto it = failures_.begin(); it != failures_.end();)
        it = now - it->second.last > kLongestWait ? failures_.erase(it) : std::next(it);
    Failures& f = failures_[address];
    ++f.count;
    f.last = now;
    if (f.count > kFreeFailures) {
        const int doublings = std::min(f.count - kFreeFailures, 9);
        f.until = now + std::min<Clock::duration>(std::chrono::seconds(1 << doublings), kLongestWait);
    }
}

void WebSessions::loginSucceeded(const std::string& address)
{
    std::lock_guard lock(mutex_);
    failures_.erase(address);
}

} // namespace zulhost
