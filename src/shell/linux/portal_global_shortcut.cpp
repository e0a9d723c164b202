/*
 * Gets one hot key from the desktop portal in two rounds, then passes on its activations. The
 * constructor subscribes to Activated and asks for a session; that answer fills session_ and leads
 * to bind(), whose answer sets bound_ and emits availableChanged(). Both rounds go through
 * request(), which listens for the response before it sends the call. When a round fails, the next
 * step does not run and the object stays unavailable.
 */
#include "shell/linux/portal_global_shortcut.h"

#include "zelvipipe/debug_log.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <memory>

namespace zelvi::shell {

namespace {

const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kInterface = "org.freedesktop.portal.GlobalShortcuts";
const char* const kRequest = "org.freedesktop.portal.Request";

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// The order of the fields makes the D-Bus structure (sa{sv}), so the reading operator must follow
// the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s)
{
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s)
{
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}

// A Request's answer: its response code (0 is success) and results.
class RequestWaiter final : public QObject {
    Q_OBJECT
public:
    RequestWaiter(std::function<void(uint, const QVariantMap&)> done, QObject* parent)
        : QObject(parent)
        , done_(std::move(done))
    {
    }

public slots:
    void onResponse(uint response, const QVariantMap& results)
    {
        // Emptied before it is called, so a second response arriving before the deferred deletion
        // finds nothing to run.
        if (auto done = std::exchange(done_, {}))
            done(response, results);
        deleteLater();
    }

private:
    std::function<void(uint, const QVariantMap&)> done_;
};

} // namespace

} // namespace zelvi::shell

Q_DECLARE_METATYPE(zelvi::shell::PortalShortcut)

namespace zelvi::shell {

PortalGlobalShortcut::PortalGlobalShortcut(
    const QDBusConnection& sessionBus, QString id, QString description, QString trigger, QObject* parent)
    : GlobalHotKey(parent)
    , bus_(sessionBus)
    , id_(std::move(id))
    , description_(std::move(description))
    , trigger_(std::move(trigger))
{
    // Both the structure and its list must be registered before bind() can send them.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    if (!bus_.isConnected())
        return;
    bus_.connect(kService, kPath, kInterface, "Activated", this, SLOT(onActivated(QDBusMessage)));
    request(QStringLiteral("CreateSession"), {}, [this](const QVariantMap& results) {
        // The handle is read as a string first and, if that gives nothing, as an object path, so
        // either type in the reply will do.
        session_ = results.value(QStringLiteral("session_handle")).toString();
        if (session_.isEmpty())
            session_ = qdbus_cast<QDBusObjectPath>(results.value(QStringLiteral("session_handle"))).path();
        if (!session_.isEmpty())
            bind();
    });
}

void PortalGlobalShortcut::request(
    const QString& method, QList<QVariant> args, std::function<void(const QVariantMap&)> then)
{
    // The portal names the Request after our unique name and the token; listening to that path
    // before the call leaves no gap for an early answer.
    const QString token = QStringLiteral("zelvi%1").arg(++tokens_);
    // With a unique name of ":1.42" the first call listens on a path ending in "1_42/zelvi1" and
    // the second on "1_42/zelvi2", which keeps their answers apart.
    QString sender = bus_.baseService().mid(1);
    sender.replace('.', '_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    auto* waiter = new RequestWaiter(
        [this, method, then = std::move(then)](uint response, const QVariantMap& results) {
            zelvipipe::debugLog("hotkey: portal ", method.toStdString(), " answered ", response);
            // With any other code `then` is dropped, which ends the chain: a refused session is
            // never bound.
            if (response == 0)
                then(results);
        },
        this);
    bus_.connect(kService, path, kRequest, "Response", waiter, SLOT(onResponse(uint, QVariantMap)));

    QVariantMap options { { QStringLiteral("handle_token"), token } };
    // A session needs a token of its own besides the request's; the two name different objects, so
    // one value serves for both.
    if (method == QLatin1String("CreateSession"))
        options.insert(QStringLiteral("session_handle_token"), token);
    // The options come last in both methods, so callers pass only the arguments before them.
    args.append(options);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(args);
    // This reply only tells whether the call itself worked; the results come with the Response
    // signal.
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [watch, waiter, method] {
        watch->deleteLater();
        if (watch->isError()) {
            // No GlobalShortcuts here (older portals, desktops without it): no hot key.
            zelvipipe::debugLog(
                "hotkey: portal ", method.toStdString(), " failed: ", watch->error().message().toStdString());
            // A failed call brings no Response, so the waiter would otherwise stay until this
            // object goes.
            waiter->deleteLater();
        }
    });
}

void PortalGlobalShortcut::bind()
{
    const PortalShortcut shortcut { id_,
        { { QStringLiteral("description"), description_ }, { QStringLiteral("preferred_trigger"), trigger_ } } };
    // The session, a list of one shortcut and an empty parent window; request() adds the options
    // as the fourth argument.
    QList<QVariant> args { QVariant::fromValue(QDBusObjectPath(session_)),
        QVariant::fromValue(QList<PortalShortcut> { shortcut }), QString() };
    request(QStringLiteral("BindShortcuts"), std::move(args), [this](const QVariantMap&) {
        bound_ = true;
        emit availableChanged();
    });
}

void PortalGlobalShortcut::onActivated(const QDBusMessage& message)
{
    const auto args = message.arguments();
    // The size is checked first because both arguments are indexed. Activations of another session
    // or another id are ignored.
    if (args.size() < 2 || qdbus_cast<QDBusObjectPath>(args[0]).path() != session_ || args[1].toString() != id_)
        return;
    emit activated();
}

} // namespace zelvi::shell

#include "portal_global_shortcut.moc"
