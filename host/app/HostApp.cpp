#include "HostApp.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <vector>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include "HostCli.h"
#include "HostDialogs.h"
#include "HostKernel.h"
#include "HostUtil.h"
#include "MainWindow.h"
#include "MqttPage.h"
#include "MqttPublisher.h"
#include "PickList.h"
#include "ProgramVersion.h"
#include "VariableDisplay.h"
#include "ZULDateTime.h"
#include "WebServer.h"

namespace zulhost {

static DemoSetup g_demoSetup = nullptr;
void setDemoSetup(DemoSetup setup) { g_demoSetup = setup; }

// SIGINT and SIGTERM end the event loop through a pipe: the handler only writes one byte, the
// loop does the rest on the UI thread.
static int g_signalPipe[2] = {-1, -1};

static void onStopSignal(int)
{
    const char byte = 1;
    if (::write(g_signalPipe[1], &byte, 1) < 0) {
    }
}

static bool hasDisplay()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// Qt's messages, without the one that tells a user nothing: a service user or a plain ssh login
// has no XDG_RUNTIME_DIR, and Qt then picks a folder of its own, as it should.
static QtMessageHandler g_qtDefaultHandler = nullptr;

static void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    if (g_qtDefaultHandler) g_qtDefaultHandler(type, context, message);
    else std::cerr << qFormatLogMessage(type, context, message).toStdString() << "\n";
}

// Qt aborts the process when it cannot reach the display; while the application is being made,
// that becomes a failure that tells the user of --headless. Qt's own lines of the attempt ("Could
// not load the Qt platform plugin") are held until then: said after ours, or as usual once the
// window system is there.
struct HeldQtMessage {
    QtMsgType type;
    QString message;
};
static std::vector<HeldQtMessage> g_heldQtMessages;

static void onQtMessageWhileStarting(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        g_heldQtMessages.push_back({type, message});
        return;
    }
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) display = std::getenv("DISPLAY");
    std::cerr << "zulkernel: cannot open the window: no display can be reached"
              << (display && *display ? std::string(" at ") + display : std::string())
              << "; run \"zulkernel --headless\" to run without a window\n";
    for (const HeldQtMessage& held : g_heldQtMessages) std::cerr << "  (Qt: " << held.message.toStdString() << ")\n";
    std::_Exit(1);
}

static void releaseHeldQtMessages()
{
    qInstallMessageHandler(onQtMessage);
    for (const HeldQtMessage& held : g_heldQtMessages) onQtMessage(held.type, QMessageLogContext(), held.message);
    g_heldQtMessages.clear();
}

// Under systemd standard error is the journal when JOURNAL_STREAM names it ("device:inode");
// the journal then keeps and rotates the log, and no log file is written beside it.
static bool standardErrorIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream) return false;
    struct stat st{};
    if (::fstat(2, &st) != 0) return false;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == stream;
}

int runHost(HostOptions options)
{
    if (options.demo) {
        std::string error;
        if (!g_demoSetup) {
            std::cerr << "zulkernel: the demo is not part of this build\n";
            return 1;
        }
        if (!g_demoSetup(options, error)) {
            std::cerr << "zulkernel: the demo cannot run: " << error << "\n";
            return 1;
        }
    }
    const bool headless = options.headless || !hasDisplay();
    if (headless && !options.screenshot.empty()) {
        std::cerr << "zulkernel: --screenshot needs the window\n";
        return 2;
    }
    // Plug-ins build their windows even when nobody sees them: headless runs Qt offscreen.
    if (headless && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    if (auto problem = makeDataFolder(options.dataFolder)) {
        std::cerr << "zulkernel: " << *problem << "\n";
        return 1;
    }
    DataFolderLock lock(options.dataFolder);
    if (!lock.held()) {
        std::cerr << "zulkernel: " << lock.problem() << "\n";
        return 1;
    }

    int argc = 1;
    char name[] = "zulkernel";
    char* argv[] = {name, nullptr};
    qInstallMessageHandler(onQtMessageWhileStarting);
    QApplication app(argc, argv);
    releaseHeldQtMessages();
    QApplication::setApplicationName("zulkernel");
    // Plug-in pages and debug windows come and go; only the main window (or a signal) ends the
    // host.
    QApplication::setQuitOnLastWindowClosed(false);

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "zulkernel: cannot set up signal handling\n";
        return 1;
    }
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    KernelConfig config;
    config.dataFolder = options.dataFolder;
    config.pluginFolder = options.pluginFolder;
    config.headless = headless;
    config.logVariableChanges = true; // the readings in the log, and in the window's log pane
    config.logToFile = !standardErrorIsJournal();
    std::unique_ptr<HostKernel> kernel;
    try {
        kernel = std::make_unique<HostKernel>(config);
    } catch (const StoreError& e) {
        std::cerr << "zulkernel: " << e.what() << "\n";
        if (!headless) HostDialogs::showError(nullptr, "zulkernel", QString::fromStdString(e.what()));
        return 1;
    }
    addPickList(*kernel);
    kernel->start();
    auto mqtt = std::make_unique<MqttPublisher>(*kernel);
    mqtt->start();
    // The web page, when it is switched on; a server that cannot start is logged, and the host
    // reads on without it.
    auto web = std::make_unique<WebServer>(*kernel);
    if (const WebSettings webSettings = WebSettings::load(kernel->store()); webSettings.enabled) {
        std::string error;
        if (!web->start(webSettings, error)) kernel->log().error("Web", "the web page cannot start: " + error);
    }

    std::unique_ptr<MainWindow> window;
    if (!headless) {
        window = std::make_unique<MainWindow>(*kernel);
        window->addPage(QObject::tr("&MQTT..."), new MqttPage(*mqtt, kernel->store()));
        window->show();
        if (!options.screenshot.empty()) {
            // The picture after the first round: every declared variable read or failing (at most
            // half a minute), and the window drawn once more with what came last.
            const QString file = QString::fromStdString(options.screenshot);
            auto* poll = new QTimer(window.get());
            const QDeadlineTimer deadline(30000);
            QObject::connect(poll, &QTimer::timeout, window.get(), [&window, &kernel, file, poll, deadline] {
                const VariableUnits sources = VariableUnits::of(kernel->store());
                bool waiting = false;
                for (const StoredVariable& v : kernel->store().variables())
                    waiting = waiting || variableState(v, sources.sourceOf(v.identifier), ZULNow()).text == "never read";
                if (waiting && !deadline.hasExpired()) return;
                poll->stop();
                QTimer::singleShot(300, window.get(), [&window, file] {
                    if (!window->grab().save(file)) std::cerr << "zulkernel: cannot save " << file.toStdString() << "\n";
                    QCoreApplication::quit();
                });
            });
            poll->start(200);
        }
    } else {
        kernel->log().info("Kernel", "running headless; stop with Ctrl+C or SIGTERM");
    }

    app.exec();
    web->stop();
    kernel->shutdown();
    mqtt->stop(); // after the last reading; the sensors go unavailable
    window.reset();
    web.reset();
    mqtt.reset();
    kernel.reset();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    return 0;
}

int zulkernelMain(int argc, char** argv)
{
    g_qtDefaultHandler = qInstallMessageHandler(onQtMessage);
    std::string error;
    auto options = parseOptions(argc, argv, error);
    if (!options) {
        std::cerr << "zulkernel: " << error << "\n" << "see \"zulkernel --help\"\n";
        return 2;
    }
    if (options->help) {
        std::cout << usageText();
        return 0;
    }
    if (options->version) {
        std::cout << zul::programVersionText("zulkernel");
        return 0;
    }
    resolveFolders(*options);
    if (!options->command.empty()) {
        if (options->headless || options->demo || !options->screenshot.empty()) {
            std::cerr << "zulkernel: --headless, --demo and --screenshot run the host; they do not go with a command\n";
            return 2;
        }
        // The commands read plug-in descriptions only: no window system needed.
        return runCommand(*options, std::cout, std::cerr);
    }
    return runHost(*options);
}

} // namespace zulhost
