// A file manager for desktop lab hosts: owns org.freedesktop.FileManager1 on the session bus
// ($DBUS_SESSION_BUS_ADDRESS) and prints one line per request, after a first line "ready":
//   show-items URI...     show-folders URI...
// Runs until it is ended.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QStringList>

#include <cstdio>

namespace {

class Recorder final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public slots:
    void ShowItems(const QStringList& uris, const QString&) { say("show-items", uris); }
    void ShowFolders(const QStringList& uris, const QString&) { say("show-folders", uris); }

private:
    static void say(const char* what, const QStringList& uris)
    {
        std::printf("%s %s\n", what, qPrintable(uris.join(' ')));
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Recorder recorder;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject("/org/freedesktop/FileManager1", &recorder, QDBusConnection::ExportAllSlots)
        || !bus.registerService("org.freedesktop.FileManager1")) {
        std::fprintf(
            stderr, "file_manager_recorder: cannot own the service: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "file_manager_recorder.moc"
