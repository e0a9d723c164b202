// Whether the system appearance is dark: the desktop portal's "color-scheme" setting (1 dark,
// 2 light, 0 no preference), followed through SettingChanged; without a portal or without a
// preference, the lightness of the application palette.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace zelvi::shell {

class PortalAppearance final : public QObject {
    Q_OBJECT
public:
    explicit PortalAppearance(const QDBusConnection& sessionBus, QObject* parent = nullptr);
    bool dark() const;

    // The scheme in a portal reply: Debian 12's portal wraps the value in a second variant.
    static std::optional<int> schemeFrom(QVariant v);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Q_SLOT void onSettingChanged(const QDBusMessage& message);
    void setScheme(std::optional<int> scheme);
    bool paletteDark() const;

    std::optional<int> scheme_;
    bool lastDark_ { false };
};

} // namespace zelvi::shell
