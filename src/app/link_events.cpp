// What the link delivers, on the UI thread, and the hooks of start-up that the clipboard,
// receiving and background handling fill in. Until then each event is handed on through the
// application object's signals, and the hooks do nothing. Progress goes to the sender.
#include "app/sender.h"
#include "app/zelvi_app.h"

namespace zelvi {

void ZelviApp::onRemoteClipText(const zelvipipe::PeerInfo& from, const std::string& text)
{
    emit clipTextReceived(from, text);
}

void ZelviApp::onRemoteClipImage(const zelvipipe::PeerInfo& from, const zelvipipe::Bytes& png)
{
    emit clipImageReceived(from, png);
}

void ZelviApp::onRemoteFile(const zelvipipe::PeerInfo& from, const zelvipipe::ReceivedFile& file)
{
    emit fileReceived(from, file);
}

void ZelviApp::onProgress(const zelvipipe::TransferProgress& progress)
{
    sender_->onProgress(progress);
    emit progressReported(progress);
}

// FIXME: starts the 650 ms clipboard poll, once the clipboard watcher exists.
void ZelviApp::startClipboardWatcher() { }

// FIXME: registers the lifecycle, transfer and preferences effects of the keep-alive handling.
void ZelviApp::setupBackgroundAndPermissions() { }

} // namespace zelvi
