// The real surface on the fake shell, for UI tests and screenshots: an application object in a
// chosen platform, language and appearance, the Surface in an offscreen window of a chosen size,
// and the made-up states (peers, a transfer, a feed) that the views are looked at in.
#pragma once

#include "quick_window.h"

#include "app/zelvi_app.h"
#include "shell/fake/fake_shell.h"
#include "ui/hot_key_status.h"

#include <QSize>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zelvi::test {

struct StageOptions {
    std::string platform { "linux" };
    std::string language { "en" };
    bool dark { false };
    // The tray panel's variant.
    bool compact { false };
    QSize size { 430, 540 };
    // Without a link unless it is given one (a Bus on loopback).
    std::optional<AppOptions> link;
    // The global hot key the settings sheet tells of; none leaves it nothing to tell.
    shell::GlobalHotKey* hotKey { nullptr };
};

class SurfaceStage {
public:
    explicit SurfaceStage(StageOptions options = {});
    ~SurfaceStage();

    // Loads the surface and shows it; false, with the errors in errors(), when it does not load.
    bool show();
    QString errors() const { return view.errors(); }

    // The first item with this objectName anywhere in the window, the settings sheet included.
    QQuickItem* item(const QString& objectName) const;
    // Lets queued work run and the window lay itself out again.
    void settle();

    shell::FakeShell fake;
    std::unique_ptr<ZelviApp> app;
    // Outlives the engine of the view, which reads it.
    std::unique_ptr<HotKeyStatus> hotKeyStatus;
    QuickWindow view;

private:
    StageOptions options_;
};

// A connected peer with a made-up NodeID whose hex digits all are `digit`.
zelvipipe::PeerInfo samplePeer(
    const std::string& alias, char digit, std::chrono::nanoseconds rtt = std::chrono::nanoseconds(0));
// The same peers as the link reports them.
void showPeers(ZelviApp& app, std::vector<zelvipipe::PeerInfo> peers);

// A running batch: file `index` of `total`, `percent` done.
void showTransfer(ZelviApp& app, const std::string& name, int percent, int index = 1, int total = 1);

// A feed entry made `agoSeconds` ago.
feedItem sampleEntry(const std::string& id, const std::string& kind, const std::string& direction,
    const std::string& peer, const std::string& title, const std::string& path, std::int64_t size,
    std::int64_t agoSeconds);
// A feed of one entry of each kind, newest first: a received text, a sent file, a received image,
// and a received file with a long name.
void fillFeed(ZelviApp& app);

} // namespace zelvi::test
