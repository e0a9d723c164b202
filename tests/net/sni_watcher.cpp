// A StatusNotifierWatcher for desktop lab hosts: owns org.kde.StatusNotifierWatcher on the
// session bus ($DBUS_SESSION_BUS_ADDRESS), says a tray host is present, and reads every item that
// registers, printing after a first line "ready":
//   registered service=SERVICE path=PATH
//   tooltip SERVICE title=TITLE
//   icon SERVICE size=WxH dot=#rrggbb         (the largest pixmap; the pixel at the status dot)
//   menu SERVICE path=MENU | ID:LABEL | ID:- ...  (the top level of the item's dbusmenu; - a separator)
// The icon and the tooltip are read again each time the item says they changed. Runs until it is
// ended.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QStringList>

#include <cstdio>
#include <functional>

namespace {

// Used twice over: as the interface argument of Properties.Get and as the interface whose change
// signals are subscribed to.
const char* const kItemInterface = "org.kde.StatusNotifierItem";

// Each line is flushed at once. Into a pipe, stdout is block buffered, so a script waiting for
// "ready" would otherwise see nothing until the buffer filled or the program ended.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Unwraps a property value read with Properties.Get.
QVariant unwrap(QVariant v)
{
    // A loop rather than a single step, because a variant may hold another variant. A value that
    // is no QDBusVariant comes back as it was.
    while (v.metaType() == QMetaType::fromType<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

// One entry of an IconPixmap list. The pixels lie row after row without padding, four bytes each,
// and dotColour relies on that when it computes an offset.
struct Pixmap {
    int width { 0 };
    int height { 0 };
    QByteArray argb; // ARGB32 in network byte order
};

// Reads an array of (width, height, bytes) structures from the argument's current position and
// leaves the position just after the array. The argument is const, but extraction still moves its
// read position, which readToolTip depends on.
QList<Pixmap> readPixmaps(const QDBusArgument& arg)
{
    QList<Pixmap> out;
    arg.beginArray();
    while (!arg.atEnd()) {
        Pixmap p;
        arg.beginStructure();
        arg >> p.width >> p.height >> p.argb;
        arg.endStructure();
        out.append(p);
    }
    arg.endArray();
    return out;
}

// The colour at the status dot: its centre sits at 18/22 of the edge on both axes.
QString dotColour(const Pixmap& p)
{
    // The sizes come from another process, so the byte count is checked before indexing: a 22x22
    // pixmap needs 22 * 22 * 4 = 1936 bytes. A shorter buffer or an empty size gives "none".
    if (p.width <= 0 || p.height <= 0 || p.argb.size() < p.width * p.height * 4)
        return QStringLiteral("none");
    // Integer arithmetic, multiplied before dividing. For a 44x44 pixmap x = y = 44 * 18 / 22 =
    // 36, so the pixel starts at byte 4 * (36 * 44 + 36) = 6480. As 18/22 is below one, the result
    // stays inside the edge.
    const int x = p.width * 18 / 22;
    const int y = p.height * 18 / 22;
    // Read as unsigned bytes, so that a channel above 127 does not turn negative. px[0] is the
    // alpha and is left out; red, green and blue follow.
    const auto* px = reinterpret_cast<const unsigned char*>(p.argb.constData()) + 4 * (y * p.width + x);
    return QStringLiteral("#%1%2%3")
        .arg(px[1], 2, 16, QLatin1Char('0'))
        .arg(px[2], 2, 16, QLatin1Char('0'))
        .arg(px[3], 2, 16, QLatin1Char('0'));
}

// A node of the menu tree, owning its children by value. The properties are just those the item
// sent, so a reader has to supply the default for a missing key.
struct MenuEntry {
    int id { 0 };
    QVariantMap properties;
    QList<MenuEntry> children;
};

// Reads one (id, properties, children) structure and recurses into each child. The calls must
// follow the order of the fields on the wire, with each begin matched by its end.
MenuEntry readLayout(const QDBusArgument& arg)
{
    MenuEntry e;
    arg.beginStructure();
    arg >> e.id >> e.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // Children arrive as variants. Their content is a structure with no registered C++ type,
        // so QtDBus hands it over as a QDBusArgument that can be read in the same way as the root.
        e.children.append(readLayout(qvariant_cast<QDBusArgument>(child.variant())));
    }
    arg.endArray();
    arg.endStructure();
    return e;
}

// Registration subscribes to an item's change signals and queues the first reads; later signals
// start single reads again. Each read is an asynchronous call whose callback prints the line, so
// nothing here blocks the event loop. The class info sets the interface name on the bus, and
// public slots, signals and properties all become part of that interface.
class Watcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit Watcher(QDBusConnection bus)
        : bus_(std::move(bus))
    {
    }

    QStringList items() const { return items_; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    // QtDBus fills in the trailing QDBusMessage with the incoming call; it is not an argument the
    // caller sends.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message)
    {
        // An item names its bus name, or only its object path on the caller's connection.
        QString service = serviceOrPath;
        QString path = QStringLiteral("/StatusNotifierItem");
        // "/org/example/Item" sent by the connection :1.42 gives service ":1.42" and that path. A
        // bus name such as "org.example.App" is kept and gets the default path.
        if (serviceOrPath.startsWith('/')) {
            service = message.service();
            path = serviceOrPath;
        }
        items_.append(service + path);
        say(QStringLiteral("registered service=%1 path=%2").arg(service, path));
        emit StatusNotifierItemRegistered(service + path);
        // Subscribed before the first reads are queued, so a change that comes between the two is
        // still noticed.
        bus_.connect(service, path, kItemInterface, "NewIcon", this, SLOT(onNewIcon(QDBusMessage)));
        bus_.connect(service, path, kItemInterface, "NewToolTip", this, SLOT(onNewToolTip(QDBusMessage)));
        // After the answer: the item may wait for it before it serves calls.
        QMetaObject::invokeMethod(
            this,
            [this, service, path] {
                // The strings are captured by value, since this runs after the slot has returned.
                // The three reads do not wait for one another; their lines are printed as the
                // replies come in.
                readToolTip(service, path);
                readIcon(service, path);
                readMenu(service, path);
            },
            Qt::QueuedConnection);
    }
    // Accepted without effect, so that a host calling it gets a normal answer; hostRegistered is
    // true regardless.
    void RegisterStatusNotifierHost(const QString&) { }

    // One slot serves every item, because the signal's message carries the sender and the path to
    // read from.
    void onNewIcon(const QDBusMessage& m) { readIcon(m.service(), m.path()); }
    void onNewToolTip(const QDBusMessage& m) { readToolTip(m.service(), m.path()); }

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    // Reads a property without blocking: the item may itself be waiting on this watcher.
    void property(
        const QString& service, const QString& path, const QString& name, std::function<void(const QVariant&)> then)
    {
        auto call = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        call << QString(kItemInterface) << name;
        callAsync(call, [service, name, then = std::move(then)](const QDBusMessage& reply) {
            // An error, a timeout or an empty reply prints an "error" line and drops the callback,
            // so one failed property does not stop the other reads.
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                say(QStringLiteral("error %1 %2: %3").arg(service, name, reply.errorMessage()));
                return;
            }
            then(unwrap(reply.arguments().first()));
        });
    }

    void callAsync(const QDBusMessage& call, std::function<void(const QDBusMessage&)> then)
    {
        // Waits at most 5000 ms. A timeout also finishes the call, with an error message as its
        // reply, so the callback has to check the reply type where the result matters.
        auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
        connect(watch, &QDBusPendingCallWatcher::finished, this, [watch, then = std::move(then)] {
            // Deferred, not deleted on the spot: the watcher is still emitting its signal, and the
            // next line still reads the reply from it.
            watch->deleteLater();
            then(watch->reply());
        });
    }

    void readToolTip(const QString& service, const QString& path)
    {
        property(service, path, QStringLiteral("ToolTip"), [service](const QVariant& v) {
            if (!v.canConvert<QDBusArgument>())
                return;
            const auto arg = qvariant_cast<QDBusArgument>(v);
            QString iconName, title, description;
            arg.beginStructure();
            arg >> iconName;
            // The pixmaps are not used, but they stand between the icon name and the title and
            // must be read to reach it.
            readPixmaps(arg);
            arg >> title >> description;
            arg.endStructure();
            say(QStringLiteral("tooltip %1 title=%2").arg(service, title));
        });
    }

    void readIcon(const QString& service, const QString& path)
    {
        property(service, path, QStringLiteral("IconPixmap"), [service](const QVariant& v) {
            if (!v.canConvert<QDBusArgument>())
                return;
            const auto pixmaps = readPixmaps(qvariant_cast<QDBusArgument>(v));
            // Points into the local list, so it holds only within this callback. The comparison is
            // by width and strict: of 22, 44 and 44, the first 44 wins.
            const Pixmap* largest = nullptr;
            for (const auto& p : pixmaps)
                if (!largest || p.width > largest->width)
                    largest = &p;
            // An item without pixmaps still gets a line, so a reader can tell an empty icon from
            // one not yet read.
            if (!largest) {
                say(QStringLiteral("icon %1 size=0x0 dot=none").arg(service));
                return;
            }
            say(QStringLiteral("icon %1 size=%2x%3 dot=%4")
                    .arg(service)
                    .arg(largest->width)
                    .arg(largest->height)
                    .arg(dotColour(*largest)));
        });
    }

    void readMenu(const QString& service, const QString& path)
    {
        property(service, path, QStringLiteral("Menu"), [this, service](const QVariant& v) {
            const QString menu = qvariant_cast<QDBusObjectPath>(v).path();
            // Also the case where the value is not an object path, since the cast then gives an
            // empty one. No menu line is printed.
            if (menu.isEmpty())
                return;
            // As a tray host does before it shows the menu.
            auto about = QDBusMessage::createMethodCall(service, menu, "com.canonical.dbusmenu", "AboutToShow");
            about << 0;
            // The reply is ignored, even if it is an error. GetLayout is sent only after it, which
            // gives the item time to fill its menu.
            callAsync(about, [this, service, menu](const QDBusMessage&) {
                auto call = QDBusMessage::createMethodCall(service, menu, "com.canonical.dbusmenu", "GetLayout");
                // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for
                // all properties.
                call << 0 << -1 << QStringList();
                callAsync(call, [service, menu](const QDBusMessage& reply) { printMenu(service, menu, reply); });
            });
        });
    }

    static void printMenu(const QString& service, const QString& menu, const QDBusMessage& reply)
    {
        // A good reply holds a revision number and then the layout, hence at least two arguments
        // and index 1 below.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            say(QStringLiteral("error %1 GetLayout: %2").arg(service, reply.errorMessage()));
            return;
        }
        const MenuEntry root = readLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1)));
        QString line = QStringLiteral("menu %1 path=%2").arg(service, menu);
        for (const auto& child : root.children) {
            // A missing "visible" means visible, as dbusmenu may leave out properties at their
            // default. In the same way a missing "type" is an ordinary entry, printed for example
            // as " | 3:Quit".
            if (!child.properties.value(QStringLiteral("visible"), true).toBool())
                continue;
            const bool separator = child.properties.value(QStringLiteral("type")).toString() == "separator";
            line += QStringLiteral(" | %1:%2")
                        .arg(child.id)
                        .arg(separator ? QStringLiteral("-")
                                       : child.properties.value(QStringLiteral("label")).toString());
        }
        say(line);
    }

    QDBusConnection bus_;
    QStringList items_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher(bus);
    // The object is exported before the name is claimed, so a client that reacts to the name
    // appearing finds the object there. If the name cannot be registered, the program ends with 1
    // and never prints "ready".
    if (!bus.registerObject("/StatusNotifierWatcher", &watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties)
        || !bus.registerService("org.kde.StatusNotifierWatcher")) {
        std::fprintf(stderr, "sni_watcher: cannot own the service: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

#include "sni_watcher.moc"
