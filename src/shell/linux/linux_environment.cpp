/*
 * Reads the names, folders and language once in the constructor, so those getters return fixed
 * values, while variables and the lifecycle are looked up at each call. Three child objects watch
 * for wakes, appearance and network changes, and their signals are passed on as the environment's
 * own. On leaving, the registered hooks race a timer, and shared state makes sure the end is
 * reported once.
 */
#include "shell/linux/linux_environment.h"

#include "zelvipipe/text.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QTimer>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvi::shell {

namespace {

// An empty variable counts as unset here, so an empty XDG_DATA_HOME falls through to HOME.
// variable() differs and returns the empty string.
std::optional<std::string> env(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}

std::optional<std::string> machineHostName()
{
    char buf[HOST_NAME_MAX + 1] = {};
    // The last byte is held back so that the name stays terminated even if it is cut short.
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return std::nullopt;
    return std::string(buf);
}

// Creates the directory and its missing parents; the last one gets owner-only permissions.
bool makePrivateDir(const std::string& dir)
{
    // Starts at 1 to skip the root slash: "/a/b/c" tries "/a" and "/a/b". Results are ignored
    // because parents usually exist, and a real failure shows up in the final mkdir.
    for (size_t i = 1; i < dir.size(); ++i)
        if (dir[i] == '/')
            ::mkdir(dir.substr(0, i).c_str(), 0755);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    ::chmod(dir.c_str(), 0700);
    // EEXIST is also reported for a plain file of that name, so the type is checked at the end.
    struct stat st { };
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string LinuxEnvironment::defaultDataDir()
{
    if (auto data = env("XDG_DATA_HOME"))
        return *data + "/zelvi";
    if (auto home = env("HOME"))
        return *home + "/.local/share/zelvi";
    return {};
}

std::string LinuxEnvironment::readTrimmedLine(const std::string& path)
{
    std::ifstream f(path);
    std::string line;
    if (!f || !std::getline(f, line))
        return {};
    return std::string(zelvipipe::trimSpace(line));
}

LinuxEnvironment::LinuxEnvironment(
    const QDBusConnection& systemBus, const QDBusConnection& sessionBus, std::string dataDir, QObject* parent)
    : Environment(parent)
{
    hostName_ = machineHostName();
    deviceName_ = std::string(zelvipipe::trimSpace(hostName_.value_or("")));
    deviceModel_ = readTrimmedLine("/sys/class/dmi/id/product_name");
    homeDir_ = env("HOME").value_or("");
    dataDir_ = dataDir.empty() ? defaultDataDir() : std::move(dataDir);
    // A directory that cannot be made is reported as an empty path.
    if (!dataDir_.empty() && !makePrivateDir(dataDir_))
        dataDir_.clear();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty())
        downloadsDir_ = downloads.toStdString();
    const QStringList langs = QLocale::system().uiLanguages();
    language_ = (langs.isEmpty() ? QLocale::system().bcp47Name() : langs.first()).toStdString();
    // arguments() needs an application object; without one the flag stays false.
    if (QCoreApplication::instance())
        launchedAtLogin_ = QCoreApplication::arguments().contains(kAtLoginFlag);

    // The watchers have this object as parent, which deletes them, so the raw pointers need no
    // cleanup.
    wake_ = new LogindWake(systemBus, this);
    connect(wake_, &LogindWake::woke, this, &Environment::wakeCountChanged);
    appearance_ = new PortalAppearance(sessionBus, this);
    connect(appearance_, &PortalAppearance::changed, this, &Environment::systemDarkChanged);
    network_ = new NetlinkWatch(this);
    connect(network_, &NetlinkWatch::changed, this, &Environment::networkChanged);
    // Under a plain QCoreApplication the cast gives null: no lifecycle signal is connected, and
    // lifecycle() answers Background.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, &Environment::lifecycleChanged);
}

std::optional<std::string> LinuxEnvironment::variable(const std::string& name) const
{
    const char* v = std::getenv(name.c_str());
    if (!v)
        return std::nullopt;
    return std::string(v);
}

Lifecycle LinuxEnvironment::lifecycle() const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Lifecycle::Background;
    switch (QGuiApplication::applicationState()) {
    case Qt::ApplicationActive:
        return Lifecycle::Active;
    case Qt::ApplicationInactive:
        return Lifecycle::Inactive;
    default:
        return Lifecycle::Background;
    }
}

void LinuxEnvironment::leave(std::chrono::milliseconds grace, std::function<void()> done)
{
    struct Pending {
        int left { 0 };
        bool finished { false };
        std::function<void()> done;
    };
    // Shared by the timer and all completions, since a slow hook may complete long after leave has
    // returned.
    auto pending = std::make_shared<Pending>(Pending { static_cast<int>(leaveHooks_.size()), false, std::move(done) });
    // The timer and the last completion can both get here; the flag lets only the first call done.
    auto finish = [pending] {
        if (pending->finished)
            return;
        pending->finished = true;
        pending->done();
    };
    if (pending->left == 0) {
        // Even without hooks, done runs from the event loop and not inside leave.
        QTimer::singleShot(0, this, finish);
        return;
    }
    // Started before the hooks, so the time they spend in their own calls counts towards the grace
    // period.
    QTimer::singleShot(grace, this, finish);
    for (auto& hook : leaveHooks_) {
        // Completions may come from any thread; they are counted on the UI thread.
        hook([this, pending, finish] {
            QMetaObject::invokeMethod(
                this,
                [pending, finish] {
                    // With two hooks, one completion takes left from 2 to 1; if the timer then
                    // finishes, the late second one reaches 0 and finish ignores it.
                    if (--pending->left == 0)
                        finish();
                },
                Qt::QueuedConnection);
        });
    }
}

} // namespace zelvi::shell
