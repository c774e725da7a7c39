// The logins of the web page: a session per login, named by a random token in an HttpOnly cookie,
// with its own CSRF token that every write must send back; sessions end after a day unused.
// Failed logins are slowed per client address: after three in a row each further attempt waits
// twice as long as the one before (2 s, 4 s … at most 5 min) before it is even checked. [any thread]
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zulhost {

struct WebSession {
    std::string user;
    bool admin = false;
    std::string csrf;
};

class WebSessions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kIdle = std::chrono::hours(24);
    static constexpr int kFreeFailures = 3;
    static constexpr auto kLongestWait = std::chrono::minutes(5);

    std::string open(const std::string& user, bool admin); // its token
    std::optional<WebSession> find(const std::string& token);
    void close(const std::string& token);
    void closeUser(const std::string& user); // every session of a user

    // How long `address` must wait before its next login is checked; zero when it may try now.
    std::chrono::seconds loginWait(const std::string& address);
    void loginFailed(const std::string& address);
    void loginSucceeded(const std::string& address);

    // Whether two tokens are the same, in a time that does not depend on where they differ.
    static bool sameToken(const std::string& a, const std::string& b);
    static std::string newToken(); // 32 random bytes as hexadecimal

private:
    struct Entry {
        WebSession session;
        Clock::time_point used;
    };
    struct Failures {
        int count = 0;
        Clock::time_point last, until;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> sessions_;
    std::map<std::string, Failures> failures_;
};

} // namespace zulhost
