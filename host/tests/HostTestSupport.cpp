#include "HostTestSupport.h"

#include "HostCli.h"
#include "HostOptions.h"
#include "HostStore.h"

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dlfcn.h>
#include <fstream>
#include <sstream>

namespace zulhost::test {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

static bool writeText(const std::string& file, const std::string& text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Enters a mount namespace of its own: directly as root, else through a user namespace.
bool enterMountNamespace()
{
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        writeText("/proc/self/setgroups", "deny");
        if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Runs `body` in a child process, on a fresh tmpfs of `bytes` bytes mounted at the folder it is
// given; the test fails when the child's checks fail, and is skipped when no mount is allowed.
void onSmallDisk(size_t bytes, const std::function<void(const std::string&)>& body)
{
    TempFolder mountPoint;
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string options = "size=" + std::to_string(bytes);
        if (!enterMountNamespace() || ::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(kSkipped);
        try {
            body(mountPoint.path());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "exception: " << e.what();
        }
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "no mount namespace may be made here (not root, no user namespaces)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the child failed (see above)";
}

// Fills the file system of `folder` to the last byte.
void fillDisk(const std::string& folder)
{
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

std::string testPluginFolder() { return HOST_TEST_PLUGIN_DIR; }

CliResult runCli(const std::string& dataFolder, const std::vector<std::string>& words)
{
    HostOptions o;
    o.dataFolder = dataFolder;
    o.pluginFolder = testPluginFolder();
    o.command = words.front();
    o.arguments.assign(words.begin() + 1, words.end());
    std::ostringstream out, err;
    const int code = runCommand(o, out, err);
    return {code, out.str(), err.str()};
}

TestPlugins::TestPlugins()
{
    const char* names[] = {"TestIO.so", "TestSplitter.so", "TestDevice.so"};
    TestPluginApi** apis[] = {&io_, &splitter_, &device_};
    for (int i = 0; i < 3; ++i) {
        const std::string path = testPluginFolder() + "/" + names[i];
        handles_[i] = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handles_[i]) throw std::runtime_error("cannot load " + path + ": " + ::dlerror());
        auto entry = reinterpret_cast<TestPluginControlEntry>(::dlsym(handles_[i], "TestPluginControl"));
        if (!entry) throw std::runtime_error(path + " has no TestPluginControl");
        TestPluginApi* api = entry();
        api->record = [this](const TestEvent& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        };
        api->onReceive = nullptr;
        api->failCreate = false;
        api->noReceiveHandler = false;
        *apis[i] = api;
    }
}

TestPlugins::~TestPlugins()
{
    for (TestPluginApi* api : {io_, splitter_, device_})
        if (api) {
            api->record = nullptr;
            api->onReceive = nullptr;
        }
    for (void* h : handles_)
        if (h) ::dlclose(h);
}

std::vector<TestEvent> TestPlugins::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<TestEvent> TestPlugins::events(const std::string& what) const
{
    std::vector<TestEvent> out;
    for (auto& e : events())
        if (e.what == what) out.push_back(e);
    return out;
}

void TestPlugins::clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::vector<uint16_t> TestPlugins::receivers() const
{
    std::vector<uint16_t> out;
    for (auto& e : events("Receive")) out.push_back(e.instance);
    return out;
}

KernelConfig testConfig(const std::string& dataFolder, bool headless)
{
    KernelConfig c;
    c.dataFolder = dataFolder;
    c.pluginFolder = testPluginFolder();
    c.headless = headless;
    c.logToStandardError = std::getenv("HOST_TEST_LOG") != nullptr;
    return c;
}

void declareSensor(const SettingWriter& write, const SensorDeclaration& sensor)
{
    write("Declared/Device", "Rom", SettingValue::ofString(sensor.rom));
    write("Declared/Device", "Family", SettingValue::ofInteger(0x28));
    write("Declared/Device", "Model", SettingValue::ofString("DS18B20"));
    write("Declared/Device", "Bus", SettingValue::ofInteger(sensor.bus));
    write("Declared/Device", "Period", SettingValue::ofInteger(sensor.period));
    if (sensor.variable.empty()) return;
    write("Declared/Units", sensor.variable, SettingValue::ofString("\xC2\xB0" "C"));
    write("Declared/Kinds", sensor.variable, SettingValue::ofString("temperature"));
}

SettingWriter storeWriter(HostStore& store, uint16_t instance)
{
    return [&store, instance](const std::string& path, const std::string& key, const SettingValue& value) {
        return store.writeSetting(instance, path, key, value);
    };
}

SettingWriter serviceWriter(IZULSettings* settings, uint16_t instance)
{
    return [settings, instance](const std::string& path, const std::string& key, const SettingValue& value) {
        std::vector<std::string> parts;
        for (size_t begin = 0;;) {
            const size_t end = path.find('/', begin);
            parts.push_back(path.substr(begin, end - begin));
            if (end == std::string::npos) break;
            begin = end + 1;
        }
        std::vector<const char*> p;
        for (auto& part : parts) p.push_back(part.c_str());
        const int32_t high = int32_t(p.size()) - 1;
        switch (value.kind) {
        case SettingKind::String: return settings->WriteString(instance, p.data(), high, key.c_str(), value.text.c_str()) == ZUL_OK;
        case SettingKind::Integer:
            return settings->WriteInteger(instance, p.data(), high, key.c_str(), int32_t(value.integer)) == ZUL_OK;
        default: return false;
        }
    };
}

void makeStoreDamagedInside(const std::string& file)
{
    {
        auto store = HostStore::open(file);
        StoredInstance i;
        i.id = 1;
        i.name = "Port";
        ASSERT_TRUE(store->insertInstance(i));
        for (int n = 0; n < 400; ++n)
            ASSERT_TRUE(store->writeSetting(1, "Settings", "Key" + std::to_string(n),
                                            SettingValue::ofString(std::string(200, 'x'))));
    }
    std::string bytes = readFile(file);
    const size_t page = (size_t(uint8_t(bytes[16])) << 8) | uint8_t(bytes[17]);
    ASSERT_GT(bytes.size(), 8 * page);
    for (size_t at = bytes.size() - page; at < bytes.size(); ++at) bytes[at] = '\x5A';
    writeFile(file, bytes);
}

} // namespace zulhost::test
