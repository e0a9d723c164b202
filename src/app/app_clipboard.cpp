// The application object's clipboard entry points: the guarded local writes and the clipboard
// image cache on the application's folders and clock.
#include "app/clip_cache.h"
#include "app/local_clipboard.h"
#include "app/zelvi_app.h"

namespace zelvi {

void ZelviApp::writeLocalClipboardText(const std::string& text)
{
    localClipboard_->writeLocalClipboardText(text);
}

void ZelviApp::writeLocalClipboardImage(zelvipipe::Bytes png)
{
    localClipboard_->writeLocalClipboardImage(std::make_shared<const zelvipipe::Bytes>(std::move(png)));
}

void ZelviApp::writeLocalClipboardFiles(const std::vector<std::string>& paths, std::function<void(std::string)> done)
{
    localClipboard_->writeLocalClipboardFiles(paths, std::move(done));
}

std::string ZelviApp::clipCacheDir() const
{
    return zelvi::clipCacheDir(shell_.env->dataDir(), shell_.env->variable("TMPDIR").value_or(""));
}

std::string ZelviApp::cacheBytes(std::string_view name, zelvipipe::ByteView data) const
{
    return zelvi::cacheBytes(clipCacheDir(), name, data, shell_.timers->wallNow());
}

std::string ZelviApp::cacheClipboardImage(zelvipipe::ByteView png) const
{
    return cacheBytes(clipboardImageName(shell_.timers->wallNow()), png);
}

std::string ZelviApp::storeClipboardImage(zelvipipe::ByteView png) const
{
    if (prefs_.SaveClipImageToDownloads) {
        std::string saved = saveClipboardImageTo(receiveDir(), png, shell_.timers->wallNow());
        if (!saved.empty())
            return saved;
    }
    return cacheClipboardImage(png);
}

} // namespace zelvi
