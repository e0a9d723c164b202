// What the link delivers, on the UI thread. Progress goes to the sender, received items are
// announced in receiving.cpp, the clipboard is the clipboard sync's.
#include "app/clipboard_sync.h"
#include "app/sender.h"
#include "app/zelvi_app.h"

namespace zelvi {

void ZelviApp::onProgress(const zelvipipe::TransferProgress& progress)
{
    sender_->onProgress(progress);
    emit progressReported(progress);
}

void ZelviApp::startClipboardWatcher()
{
    clipboardSync_->startClipboardWatcher();
}

void ZelviApp::manualPushClipboard()
{
    clipboardSync_->manualPushClipboard();
}

} // namespace zelvi
