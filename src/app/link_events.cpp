// What the link delivers, on the UI thread, and the hooks of start-up that the clipboard,
// sending and background handling fill in. Until then each event is handed on through the
// application object's signals, and the hooks do nothing. Received items are announced in
// receiving.cpp.
#include "app/zelvi_app.h"

namespace zelvi {

void ZelviApp::onProgress(const zelvipipe::TransferProgress& progress)
{
    emit progressReported(progress);
}

// FIXME: sends the shared files that waited for a peer, once sending exists.
void ZelviApp::flushPendingShares() { }

// FIXME: turns shared items into sends, once sending exists.
void ZelviApp::handleSharedItems(const std::vector<shell::SharedItem>&) { }

// FIXME: starts the 650 ms clipboard poll, once the clipboard watcher exists.
void ZelviApp::startClipboardWatcher() { }

// FIXME: registers the lifecycle, transfer and preferences effects of the keep-alive handling.
void ZelviApp::setupBackgroundAndPermissions() { }

} // namespace zelvi
