/*
 * Serves catalog messages and sentences about the application's state to QML in one language.
 * Plain messages are stored as map entries by reloadPlainTexts(), while the other texts are built
 * by their getters on each read. The constructor ties the application's signals to the notify
 * signals that make bindings read again. The application is held weakly, so getters that need it
 * return an empty or placeholder text once it is gone.
 */
#include "ui/view_texts.h"

#include "app/formatting.h"
#include "locales/messages.h"
#include "ui/qml_types.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelvi {

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The separator is added only once something has been written, so an empty list gives an empty
// text and there is none at either end of "a, b".
QString joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return q(out);
}

} // namespace

// Passing `this` to the base picks its constructor for subclasses, which makes the properties
// declared here visible to QML beside the map's keys.
ViewTexts::ViewTexts(ZelviApp& app, QObject* parent)
    : QQmlPropertyMap(this, parent)
    , app_(&app)
    , scope_(app.shell().env->preferredLanguage())
{
    const std::string platform = app.shell().env->platform();
    // Must be set before reloadPlainTexts(), which reads it to word the paste shortcut.
    appleKeys_ = platform == "macos" || platform == "ios";
    reloadPlainTexts();

    connect(app.shell().env, &shell::Environment::preferredLanguageChanged, this, [this] {
        if (!app_)
            return;
        // The scope changes before anything is announced, as bindings read again on the signal and
        // would otherwise fetch the old language.
        scope_.setPreferredLanguage(app_->shell().env->preferredLanguage());
        reloadPlainTexts();
        emit languageChanged();
        emit peerTextsChanged();
        emit lanAddressesChanged();
        emit progressChanged();
    });
    connect(&app, &ZelviApp::peersChanged, this, &ViewTexts::peerTextsChanged);
    // Three properties share this signal, so a new selection also makes allPeers and
    // connectedPeers read again, though only target depends on it.
    connect(&app, &ZelviApp::selectedHexChanged, this, &ViewTexts::peerTextsChanged);
    connect(&app, &ZelviApp::lanIPsChanged, this, &ViewTexts::lanAddressesChanged);
    connect(&app, &ZelviApp::transferringChanged, this, &ViewTexts::progressChanged);
}

ViewTexts* ViewTexts::create(QQmlEngine* engine, QJSEngine*)
{
    ZelviApp* app = AppForeign::of(engine);
    return app ? new ViewTexts(*app) : nullptr;
}

void ViewTexts::reloadPlainTexts()
{
    QVariantHash texts;
    // Relies on the PlainKey values running from 0 to kPlainCount - 1 without gaps.
    for (std::size_t i = 0; i < kPlainCount; ++i) {
        const auto key = static_cast<PlainKey>(i);
        const auto name = plainKeyName(key);
        QString text = q(textFor(scope_, key));
        if (key == PlainKey::dropHereTitle && !appleKeys_)
            text.replace(QStringLiteral("⌘V"), QStringLiteral("Ctrl+V"));
        texts.insert(QString::fromUtf8(name.data(), qsizetype(name.size())), text);
    }
    insert(texts);
}

QString ViewTexts::language() const
{
    return q(For(scope_).Tag);
}

QString ViewTexts::allPeers() const
{
    if (!app_)
        return {};
    return q(AllPeersChip(scope_, std::to_string(app_->peers().size())));
}

QString ViewTexts::target() const
{
    if (!app_)
        return {};
    // Without peers the hint wins, whatever target is selected.
    if (app_->peers().empty())
        return q(textFor(scope_, PlainKey::waitingPeerSub));
    const Target t = app_->selectedTarget();
    // The all-peers label is made here, in this scope's language, rather than taken from the core.
    const std::string label = t.ID.IsZero() ? AllPeersChip(scope_, std::to_string(app_->peers().size())) : t.Label;
    return q(SendingToSub(scope_, label));
}

QString ViewTexts::connectedPeers() const
{
    if (!app_ || app_->peers().empty())
        return QStringLiteral("0");
    std::vector<std::string> entries;
    for (const auto& p : app_->peers()) {
        // When formatRTT gives an empty string the alias stands alone, without empty parentheses.
        const std::string rtt = formatRTT(p.RTT);
        entries.push_back(rtt.empty() ? p.Alias : p.Alias + " (" + rtt + ")");
    }
    return joined(entries, " · ");
}

QString ViewTexts::lanAddresses() const
{
    if (!app_ || app_->lanIPs().empty())
        return QStringLiteral("—");
    return joined(app_->lanIPs(), ", ");
}

QString ViewTexts::hotKeyUnavailable() const
{
    return q(HotKeyUnavailable(scope_, "Alt+Space"));
}

QString ViewTexts::progress() const
{
    if (!app_)
        return {};
    const auto p = app_->transferring();
    if (!p)
        return {};
    // A single file needs no counter: Total 1 shows just name and percent, while Index 2 of Total
    // 5 adds both numbers.
    if (p->Total < 2)
        return q(SendingProgress(scope_, p->Name, std::to_string(p->Percent)));
    return q(SendingMultiProgress(
        scope_, std::to_string(p->Index), std::to_string(p->Total), p->Name, std::to_string(p->Percent)));
}

} // namespace zelvi
