// The preferences and the feed: loading at start, the two saver effects, the one way the feed
// grows, and the receive folder.
#include "app/device_names.h"
#include "app/effect.h"
#include "app/feed_json.h"
#include "app/zelvi_app.h"

#include "zelvipipe/text.h"

#include <sys/stat.h>

namespace zelvi {

namespace {

constexpr const char* kPrefsKey = "prefs_v2";
constexpr const char* kFeedKey = "feed_v2";

bool isDirectory(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

zelvi::prefs ZelviApp::loadPrefs() const
{
    zelvi::prefs p;
    p.Alias = defaultDeviceAlias(*shell_.env);
    if (auto text = shell_.storage->read(kPrefsKey))
        p = decodePrefs(*text, std::move(p));
    if (zelvipipe::trimSpace(p.Alias).empty())
        p.Alias = defaultDeviceAlias(*shell_.env);
    return p;
}

std::optional<std::vector<feedItem>> ZelviApp::loadFeed() const
{
    auto text = shell_.storage->read(kFeedKey);
    if (!text)
        return std::nullopt;
    return decodeFeed(*text);
}

void ZelviApp::saveJSON(const std::string& key, const std::string& text)
{
    if (text.empty())
        return; // nothing could be serialised
    shell_.storage->write(key, text);
}

void ZelviApp::registerSavers()
{
    effect([this] {
        const zelvi::prefs& p = prefs();
        aliasAtomic_.store(p.Alias);
        autoAtomic_ = p.AutoAccept;
        saveJSON(kPrefsKey, encodePrefs(p));
    });
    effect([this] {
        Effect::noteRead(this, &ZelviApp::feedChanged);
        saveJSON(kFeedKey, encodeFeed(feed_));
    });
}

void ZelviApp::prependFeed(feedItem item)
{
    std::vector<feedItem> next;
    next.reserve(kFeedCap);
    next.push_back(std::move(item));
    if (feed_)
        for (size_t i = 0; i < feed_->size() && next.size() < kFeedCap; ++i)
            next.push_back((*feed_)[i]);
    feed_ = std::move(next);
    feedModel_->setItems(*feed_);
    emit feedChanged();
}

std::string ZelviApp::receiveDir() const
{
    if (std::string chosen = receiveDirCopy_.load(); !chosen.empty())
        return chosen;
    if (auto downloads = shell_.env->downloadsDir(); downloads && !downloads->empty())
        return *downloads;
    if (const std::string home = shell_.env->homeDir(); !home.empty() && isDirectory(home + "/Downloads"))
        return home + "/Downloads";
    if (const std::string data = shell_.env->dataDir(); !data.empty())
        return data + "/Received";
    std::string tmp = shell_.env->variable("TMPDIR").value_or("");
    return tmp.empty() ? "/tmp" : tmp;
}

} // namespace zelvi
