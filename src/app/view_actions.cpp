// The actions the views call directly on the application: the settings sheet's switches, the
// feed rows' reveal and open buttons and the permission banners' button.
#include "app/zelvi_app.h"

#include <QPointer>

namespace zelvi {

void ZelviApp::setAutoClipboard(bool on)
{
    updatePrefs([on](zelvi::prefs& p) { p.AutoClipboard = on; });
}

void ZelviApp::setAutoAccept(bool on)
{
    updatePrefs([on](zelvi::prefs& p) { p.AutoAccept = on; });
}

void ZelviApp::setSaveClipImageToDownloads(bool on)
{
    updatePrefs([on](zelvi::prefs& p) { p.SaveClipImageToDownloads = on; });
}

void ZelviApp::setKeepRunning(bool on)
{
    updatePrefs([on](zelvi::prefs& p) { p.KeepRunning = on; });
}

void ZelviApp::setLaunchAtLogin(bool on)
{
    setLoginEnabled(on);
    // When the platform refuses, the switch goes back to what the platform actually has, rather
    // than claiming a login item that does not exist.
    QPointer<ZelviApp> self(this);
    shell_.loginItem->setEnabled(on, [self](const std::string& error) {
        if (!self || error.empty())
            return;
        self->shell_.loginItem->isEnabled([self](bool enabled) {
            if (self)
                self->setLoginEnabled(enabled);
        });
    });
}

void ZelviApp::revealPath(const QString& path)
{
    if (!path.isEmpty())
        shell_.files->reveal(path.toStdString());
}

void ZelviApp::openPath(const QString& path)
{
    if (!path.isEmpty())
        shell_.files->open(path.toStdString());
}

void ZelviApp::openPermissionSettings(const QString& name)
{
    shell_.notifications->openPermissionSettings(name.toStdString());
}

} // namespace zelvi
