#include "WebUsers.h"

#include <algorithm>
#include <mutex>

#include <sodium.h>

#include "HostStore.h"
#include "MqttSettings.h"

namespace zulhost::webusers {

namespace {

const uint16_t kHost = MqttSettings::kHostSettings;

std::string userPath(const std::string& name) { return std::string(kPath) + "/" + name; }

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool startsWithPath(const std::string& path)
{
    const std::string prefix = std::string(kPath) + "/";
    if (path.size() <= prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), path.begin(),
                      [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}

} // namespace

std::optional<std::string> nameProblem(const std::string& name)
{
    if (name.empty() || name.size() > 64) return "a user name has 1 to 64 characters";
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return "a user name has letters, digits, '.', '_' and '-' only";
    return std::nullopt;
}

std::vector<WebUser> list(HostStore& store)
{
    std::vector<WebUser> users;
    for (const StoredSetting& s : store.settings(kHost)) {
        if (!startsWithPath(s.path)) continue;
        const std::string name = s.path.substr(std::char_traits<char>::length(kPath) + 1);
        auto it = std::find_if(users.begin(), users.end(), [&](const WebUser& u) { return u.name == name; });
        if (it == users.end()) it = users.insert(users.end(), WebUser{name, false, {}});
        if (s.key == "Hash" && s.value.kind == SettingKind::String) it->hash = s.value.text;
        if (s.key == "Admin" && s.value.kind == SettingKind::Boolean) it->admin = s.value.integer != 0;
    }
    std::sort(users.begin(), users.end(), [](const WebUser& a, const WebUser& b) { return a.name < b.name; });
    return users;
}

std::optional<WebUser> find(HostStore& store, const std::string& name)
{
    if (nameProblem(name)) return std::nullopt;
    auto hash = store.readSetting(kHost, userPath(name), "Hash");
    if (!hash || hash->kind != SettingKind::String || hash->text.empty()) return std::nullopt;
    auto admin = store.readSetting(kHost, userPath(name), "Admin");
    return WebUser{name, admin && admin->integer != 0, hash->text};
}

bool store(HostStore& store, const std::string& name, const std::string& password, bool admin)
{
    const std::string hash = hashPassword(password);
    if (hash.empty()) return false;
    return store.writeSetting(kHost, userPath(name), "Hash", SettingValue::ofString(hash)) &&
           store.writeSetting(kHost, userPath(name), "Admin", SettingValue::ofBoolean(admin));
}

bool remove(HostStore& store, const std::string& name)
{
    if (!find(store, name)) return false;
    return store.deletePath(kHost, userPath(name));
}

std::string hashPassword(const std::string& password)
{
    if (!sodiumReady()) return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return out;
}

bool passwordMatches(const WebUser* user, const std::string& password)
{
    if (!sodiumReady()) return false;
    // Made once: the hash an unknown name is checked against, at the same cost as a real one.
    static const std::string dummy = hashPassword("no user has this password");
    const std::string& hash = user ? user->hash : dummy;
    const bool match = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    return user && match;
}

} // namespace zulhost::webusers
