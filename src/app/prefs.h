// The user's preferences, stored as JSON under "prefs_v2" with the keys noted beside the fields,
// in this order.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace zelvi {

struct prefs {
    Q_GADGET
    Q_PROPERTY(QString alias READ alias)
    Q_PROPERTY(bool autoAccept MEMBER AutoAccept)
    Q_PROPERTY(bool autoClipboard MEMBER AutoClipboard)
    Q_PROPERTY(bool saveClipImageToDownloads MEMBER SaveClipImageToDownloads)
    Q_PROPERTY(bool keepRunning MEMBER KeepRunning)
    Q_PROPERTY(QString receiveDir READ receiveDir)
    Q_PROPERTY(QStringList knownEndpoints READ knownEndpoints)

public:
    std::string Alias; // "alias": this device's name as peers see it
    bool AutoAccept { true }; // "autoAccept": receiving is on
    bool AutoClipboard { true }; // "autoClipboard": automatic clipboard sync is on
    bool SaveClipImageToDownloads {
        false
    }; // "saveClipImageToDownloads": received clipboard images go to the receive folder
    bool KeepRunning { true }; // "keepRunning": keep the Android resident service running
    std::string ReceiveDir; // "receiveDir", left out when empty: "" means automatic
    std::vector<std::string> KnownEndpoints; // "knownEndpoints", left out when empty: most recent first

    QString alias() const { return QString::fromStdString(Alias); }
    QString receiveDir() const { return QString::fromStdString(ReceiveDir); }
    QStringList knownEndpoints() const;

    bool operator==(const prefs&) const = default;
};

// The stored text of the preferences.
std::string encodePrefs(const prefs& p);

// Decodes stored text over `defaults`: keys present replace the defaults, matched without regard
// to ASCII case; missing or unknown keys, values of the wrong type and text that is not JSON
// leave the defaults as they are.
prefs decodePrefs(const std::string& text, prefs defaults);

} // namespace zelvi

Q_DECLARE_METATYPE(zelvi::prefs)
