/*
 * Turns launch at login on and off by writing or deleting one desktop entry file. No flag is
 * cached: isEnabled reads the file anew, so changes made by other programs count. Both calls do
 * their file work at once, then queue the answer, so done does not run before they return.
 */
#include "shell/linux/autostart_login_item.h"

#include "shell/linux/linux_environment.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QSaveFile>

#include <cstdlib>

namespace zelvi::shell {

namespace {

// Quoting of the desktop entry's Exec key: the whole argument in double quotes, with ", `, $ and
// \ escaped by a backslash.
QString quotedExec(const QString& arg)
{
    // The input a"b comes out as "a\"b", outer quotes included.
    QString out = "\"";
    for (QChar c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

AutostartLoginItem::AutostartLoginItem(std::string autostartDir, std::string program, QObject* parent)
    : QObject(parent)
    , dir_(std::move(autostartDir))
    , program_(std::move(program))
{
}

std::string AutostartLoginItem::defaultAutostartDir()
{
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c)
        return std::string(c) + "/autostart";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config/autostart";
    return {};
}

void AutostartLoginItem::isEnabled(std::function<void(bool)> done)
{
    bool on = false;
    QFile f(QString::fromStdString(entryPath()));
    // An entry counts as on unless a line starts with Hidden=true. Without a folder the path would
    // be /zelvi.desktop, hence the first check.
    if (!dir_.empty() && f.open(QIODevice::ReadOnly))
        on = !f.readAll().contains("\nHidden=true");
    QMetaObject::invokeMethod(
        this, [done = std::move(done), on] { done(on); }, Qt::QueuedConnection);
}

void AutostartLoginItem::setEnabled(bool on, std::function<void(std::string)> done)
{
    std::string error;
    const QString path = QString::fromStdString(entryPath());
    if (dir_.empty()) {
        error = "no autostart folder";
    } else if (!on) {
        // Switching off what is already off is a success.
        if (QFile::exists(path) && !QFile::remove(path))
            error = "cannot remove " + entryPath();
    } else {
        QDir().mkpath(QString::fromStdString(dir_));
        // QSaveFile replaces the old entry only at commit, so a failed write leaves it as it was.
        QSaveFile f(path);
        const QString text
            = "[Desktop Entry]\nType=Application\nName=Zelvi\nExec=" + quotedExec(QString::fromStdString(program_))
            + " " + kAtLoginFlag + "\nIcon=zelvi\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit())
            error = "cannot write " + entryPath();
    }
    if (done)
        QMetaObject::invokeMethod(
            this, [done = std::move(done), error] { done(error); }, Qt::QueuedConnection);
}

} // namespace zelvi::shell
