#include "MqttTestBroker.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <mosquitto.h>

extern char** environ;

namespace zulhost::test {

static int freePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

static bool accepts(int port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

static pid_t spawn(const std::vector<std::string>& args, const std::string& output)
{
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

MqttTestBroker::MqttTestBroker(const std::string& folder, std::vector<std::pair<std::string, std::string>> users)
    : folder_(folder)
{
    std::ofstream conf(folder_ + "/mosquitto.conf");
    port_ = freePort();
    conf << "listener " << port_ << " 127.0.0.1\n";
    if (users.empty()) {
        conf << "allow_anonymous true\n";
    } else {
        const std::string passwords = folder_ + "/passwords";
        std::ofstream(passwords).close();
        for (auto& [user, password] : users) {
            pid_t p = spawn({"mosquitto_passwd", "-b", passwords, user, password}, folder_ + "/mosquitto.log");
            int status = 0;
            if (p > 0) ::waitpid(p, &status, 0);
        }
        ::chmod(passwords.c_str(), 0600);
        conf << "allow_anonymous false\npassword_file " << passwords << "\n";
    }
    conf << "persistence false\n";
    // Run as root, mosquitto changes to its own user, who cannot read the test's files.
    if (::geteuid() == 0) conf << "user root\n";
    conf.close();
    start();
}

MqttTestBroker::~MqttTestBroker() { stop(); }

bool MqttTestBroker::start()
{
    if (pid_ > 0) return true;
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
        pid_ = spawn({"mosquitto", "-c", folder_ + "/mosquitto.conf"}, folder_ + "/mosquitto.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && !accepts(port_)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1; // it ended: the port was taken
            else if (std::chrono::steady_clock::now() > deadline) stop();
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return pid_ > 0;
}

void MqttTestBroker::stop()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

MqttTestSubscriber::MqttTestSubscriber(int port, const std::string& filter)
{
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto* s = static_cast<MqttTestSubscriber*>(self);
        std::lock_guard lock(s->mutex_);
        s->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen)),
                                m->retain});
        s->arrived_.notify_all();
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
        auto* s = static_cast<MqttTestSubscriber*>(self);
        std::lock_guard lock(s->mutex_);
        s->subscribed_ = true;
        s->arrived_.notify_all();
    });
    if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return;
    mosquitto_subscribe(client_, nullptr, filter.c_str(), 1);
    mosquitto_loop_start(client_);
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return subscribed_; });
}

MqttTestSubscriber::~MqttTestSubscriber()
{
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
}

bool MqttTestSubscriber::connected() const
{
    std::lock_guard lock(mutex_);
    return subscribed_;
}

std::optional<MqttReceived> MqttTestSubscriber::waitFor(const std::string& topic,
                                                        const std::function<bool(const std::string&)>& accept,
                                                        std::chrono::milliseconds deadline, size_t from)
{
    std::unique_lock lock(mutex_);
    std::optional<MqttReceived> found;
    arrived_.wait_for(lock, deadline, [&] {
        for (size_t i = from; i < messages_.size(); ++i)
            if (messages_[i].topic == topic && (!accept || accept(messages_[i].payload))) {
                found = messages_[i];
                return true;
            }
        return false;
    });
    return found;
}

size_t MqttTestSubscriber::count() const
{
    std::lock_guard lock(mutex_);
    return messages_.size();
}

std::vector<MqttReceived> MqttTestSubscriber::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

} // namespace zulhost::test
