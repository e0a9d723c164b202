// What the link delivers, on the UI thread, and the hooks of start-up that the clipboard and
// background handling fill in; until then the hooks do nothing. Progress goes to the sender,
// received items are announced in receiving.cpp.
#include "app/sender.h"
#include "app/zelvi_app.h"

namespace zelvi {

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
