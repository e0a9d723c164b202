/*
 * Converts the preferences to JSON text and back, and gives the endpoints to Qt as a string list.
 * Both directions spell out the same seven keys, so a new field needs a line in encodePrefs and
 * one in decodePrefs.
 */
#include "app/prefs.h"

#include "app/json_match.h"
#include "app/json_text.h"

namespace zelvi {

QStringList prefs::knownEndpoints() const
{
    QStringList out;
    for (const auto& e : KnownEndpoints)
        out << QString::fromStdString(e);
    return out;
}

std::string encodePrefs(const prefs& p)
{
    // The ordered type keeps the keys as inserted; plain nlohmann::json would sort them.
    nlohmann::ordered_json j;
    j["alias"] = p.Alias;
    j["autoAccept"] = p.AutoAccept;
    j["autoClipboard"] = p.AutoClipboard;
    j["saveClipImageToDownloads"] = p.SaveClipImageToDownloads;
    j["keepRunning"] = p.KeepRunning;
    if (!p.ReceiveDir.empty())
        j["receiveDir"] = p.ReceiveDir;
    if (!p.KnownEndpoints.empty())
        j["knownEndpoints"] = p.KnownEndpoints;
    return storedJSON(j).value_or("");
}

prefs decodePrefs(const std::string& text, prefs defaults)
{
    // With exceptions turned off, bad text gives a discarded value, which the next line tests for.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return defaults;
    prefs p = std::move(defaults);
    json_match::read(j, "alias", p.Alias);
    json_match::read(j, "autoAccept", p.AutoAccept);
    json_match::read(j, "autoClipboard", p.AutoClipboard);
    json_match::read(j, "saveClipImageToDownloads", p.SaveClipImageToDownloads);
    json_match::read(j, "keepRunning", p.KeepRunning);
    json_match::read(j, "receiveDir", p.ReceiveDir);
    json_match::read(j, "knownEndpoints", p.KnownEndpoints);
    return p;
}

} // namespace zelvi
