/*
 * Asks for files through an asynchronous portal call, or through Qt's dialog when the bus or the
 * portal does not answer the purpose. chooseFiles() makes a Request that listens before the call
 * goes out; the Response signal then ends it with paths or an error, while a failed call has the
 * callback taken back and given to fallBack(). The callback is moved from holder to holder, which
 * keeps it from running twice.
 */
#include "shell/linux/portal_file_chooser.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileDialog>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

namespace zelvi::shell {

namespace portal {

// One entry of a filter's list: type 0 is a glob, 1 a MIME type.
struct Pattern {
    uint type { 0 };
    QString pattern;
};
struct Filter {
    QString name;
    QList<Pattern> patterns;
};

// The order of the fields fixes the D-Bus signature, (us) here and (sa(us)) for Filter, so both
// operators of a pair must list them alike.
QDBusArgument& operator<<(QDBusArgument& arg, const Pattern& p)
{
    arg.beginStructure();
    arg << p.type << p.pattern;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, Pattern& p)
{
    arg.beginStructure();
    arg >> p.type >> p.pattern;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const Filter& f)
{
    arg.beginStructure();
    arg << f.name << f.patterns;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, Filter& f)
{
    arg.beginStructure();
    arg >> f.name >> f.patterns;
    arg.endStructure();
    return arg;
}

const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kChooser = "org.freedesktop.portal.FileChooser";
const char* const kRequest = "org.freedesktop.portal.Request";

// One OpenFile call: waits for the Response signal on its request object and answers once.
class Request final : public QObject {
    Q_OBJECT
public:
    // The chooser is passed as the parent, so a request still waiting is deleted with it and its
    // callback never runs.
    Request(const QDBusConnection& bus, PortalFileChooser::Done done, QObject* parent)
        : QObject(parent)
        , bus_(bus)
        , done_(std::move(done))
    {
    }
    ~Request() override { unlisten(); }

    // Moves the subscription to another path. When the portal confirms the expected path the early
    // return keeps the existing subscription, so no signal can slip through between a disconnect
    // and a new connect.
    void listen(const QString& path)
    {
        if (path == path_)
            return;
        unlisten();
        path_ = path;
        bus_.connect(kService, path_, kRequest, "Response", this, SLOT(onResponse(QDBusMessage)));
    }
    // Leaves done_ empty, so that either the response or the fallback gets the callback, not both.
    PortalFileChooser::Done take() { return std::exchange(done_, nullptr); }

private slots:
    void onResponse(const QDBusMessage& message)
    {
        const QVariantList args = message.arguments();
        auto done = take();
        if (!done)
            return;
        const uint response = args.value(0).toUInt();
        QVariantMap results;
        if (args.size() > 1)
            results = qdbus_cast<QVariantMap>(args[1]);
        // A result without "uris" gives an empty list, the same answer as a cancel.
        if (response == 0)
            done(PortalFileChooser::localPaths(qdbus_cast<QStringList>(results.value("uris"))), {});
        else if (response == 1)
            done({}, {}); // cancelled by the user
        else
            done({}, "the file chooser ended without an answer");
        // Deferred, because this slot is still running on the object.
        deleteLater();
    }

private:
    void unlisten()
    {
        if (!path_.isEmpty())
            bus_.disconnect(kService, path_, kRequest, "Response", this, SLOT(onResponse(QDBusMessage)));
        path_.clear();
    }

    QDBusConnection bus_;
    PortalFileChooser::Done done_;
    QString path_;
};

} // namespace portal

} // namespace zelvi::shell

// The macro specializes a Qt template and must stand at global scope, hence the namespaces closed
// above and reopened below.
Q_DECLARE_METATYPE(zelvi::shell::portal::Pattern)
Q_DECLARE_METATYPE(zelvi::shell::portal::Filter)

namespace zelvi::shell {

PortalFileChooser::PortalFileChooser(const QDBusConnection& sessionBus, QObject* parent)
    : QObject(parent)
    , bus_(sessionBus)
{
    // QtDBus can marshal the filter option only when the structures and their lists are all
    // registered, so this must come before the first call.
    qDBusRegisterMetaType<portal::Pattern>();
    qDBusRegisterMetaType<QList<portal::Pattern>>();
    qDBusRegisterMetaType<portal::Filter>();
    qDBusRegisterMetaType<QList<portal::Filter>>();
}

std::vector<std::string> PortalFileChooser::localPaths(const QStringList& uris)
{
    std::vector<std::string> out;
    for (const QString& uri : uris) {
        // A "%20" in the URI becomes a space in the path, and "%FF" the single byte 0xFF.
        const QUrl url(uri);
        if (!url.isValid() || url.scheme() != QLatin1String("file"))
            continue;
        // The exact bytes of the name, also where they are not UTF-8.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        // A zero byte would end the name early where it is used as a C string, so such a path is
        // dropped.
        if (!path.isEmpty() && !path.contains('\0'))
            out.emplace_back(path.constData(), static_cast<size_t>(path.size()));
    }
    return out;
}

void PortalFileChooser::chooseFiles(const QString& title, bool imagesOnly, Done done)
{
    if (!bus_.isConnected()) {
        fallBack(title, imagesOnly, std::move(done));
        return;
    }
    // The request's object path is known before the call, so that no answer can come before
    // anyone listens for it: the caller's unique name without ":" and with "_" for ".".
    const QString token = QStringLiteral("zelvi%1").arg(++serial_);
    // A unique name of ":1.42" becomes "1_42", so the first request listens on a path ending in
    // "1_42/zelvi1".
    QString sender = bus_.baseService().mid(1);
    sender.replace('.', '_');
    auto* request = new portal::Request(bus_, std::move(done), this);
    request->listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QVariantMap options;
    // Must be the token used in the path above, or the answer would come on another path.
    options["handle_token"] = token;
    options["multiple"] = true;
    if (imagesOnly) {
        const QList<portal::Filter> filters { portal::Filter { title, { portal::Pattern { 1, "image/*" } } } };
        options["filters"] = QVariant::fromValue(filters);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(portal::kService, portal::kPath, portal::kChooser, "OpenFile");
    call << QString() << title << options;
    // The reply to this call brings only the request's object path; the chosen files come later
    // with the Response signal.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    // The response may be handled, and the request deleted, before this reply is; the guarded
    // pointer is then null and there is nothing left to do.
    QPointer<portal::Request> req(request);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, req, title, imagesOnly](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (!req)
                return;
            // After a failed call no Response will come, so the callback is taken out of the
            // request and the user is asked through Qt's dialog instead.
            if (reply.isError()) {
                // No portal on this desktop.
                if (auto d = req->take())
                    fallBack(title, imagesOnly, std::move(d));
                req->deleteLater();
                return;
            }
            // Portals older than the handle_token convention answer on a path of their own.
            req->listen(reply.value().path());
        });
}

void PortalFileChooser::fallBack(const QString& title, bool imagesOnly, Done done)
{
    // QFileDialog is a widget and needs a QApplication. Without one the error is queued, so that
    // done still runs after chooseFiles() has returned, and not at all if the chooser is deleted
    // first.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done({}, "no file chooser on this desktop"); }, Qt::QueuedConnection);
        return;
    }
    auto* dialog = new QFileDialog(nullptr, title);
    // The dialog has no parent to delete it, so closing it has to.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (imagesOnly)
        dialog->setNameFilter(title + " (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.heic *.heif)");
    connect(dialog, &QFileDialog::finished, this, [dialog, done = std::move(done)](int result) {
        std::vector<std::string> paths;
        if (result == QDialog::Accepted)
            for (const QString& f : dialog->selectedFiles())
                paths.push_back(f.toStdString());
        done(std::move(paths), {});
    });
    // Returns at once; the answer comes through finished(), with an empty list when the dialog was
    // not accepted.
    dialog->open();
}

} // namespace zelvi::shell

#include "portal_file_chooser.moc"
