// The users of the web page, kept in the host's store as settings of the host itself (instance 0,
// path "Host/WebUsers/NAME": "Hash", the password's libsodium crypto_pwhash string, a memory-hard
// Argon2id hash with its own salt and cost; "Admin", whether the user may change instances). The
// password itself is never stored, shown or logged. Names compare without case, like every key
// of the store. [any thread]
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zulhost {

class HostStore;

struct WebUser {
    std::string name;
    bool admin = false;
    std::string hash;
};

namespace webusers {

inline constexpr const char* kPath = "Host/WebUsers";

// Why `name` cannot name a user, or nothing: 1 to 64 letters, digits, '.', '_', '-'.
std::optional<std::string> nameProblem(const std::string& name);

std::vector<WebUser> list(HostStore& store); // by name
std::optional<WebUser> find(HostStore& store, const std::string& name);
// Adds the user or replaces its password and role. Returns false when the store refuses.
bool store(HostStore& store, const std::string& name, const std::string& password, bool admin);
bool remove(HostStore& store, const std::string& name);

// The stored form of a password; empty when libsodium fails (no memory).
std::string hashPassword(const std::string& password);
// Whether `password` is the one of `user`; a user that does not exist (null) costs the same time
// as a wrong password, so that a login does not tell which names exist.
bool passwordMatches(const WebUser* user, const std::string& password);

} // namespace webusers
} // namespace zulhost
