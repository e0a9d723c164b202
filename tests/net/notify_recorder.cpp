// A notification server for desktop lab hosts: owns org.freedesktop.Notifications on the session
// bus ($DBUS_SESSION_BUS_ADDRESS) and prints one line per Notify call,
//   notify app=APP summary=SUMMARY body=BODY silent=yes|no
// after a first line "ready". Runs until it is ended.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QVariantMap>

#include <cstdio>

namespace {

class Recorder final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
        const QStringList&, const QVariantMap& hints, int)
    {
        std::printf("notify app=%s summary=%s body=%s silent=%s\n", qPrintable(app), qPrintable(summary),
            qPrintable(body), hints.value("suppress-sound").toBool() ? "yes" : "no");
        std::fflush(stdout);
        return ++calls_;
    }
    QStringList GetCapabilities() { return { "body" }; }

private:
    uint calls_ { 0 };
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Recorder recorder;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService("org.freedesktop.Notifications")
        || !bus.registerObject("/org/freedesktop/Notifications", &recorder, QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "notify_recorder: cannot own the service: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "notify_recorder.moc"
