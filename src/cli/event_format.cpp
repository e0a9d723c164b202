/*
 * Builds the events that the commands print, each with fields for JSON and a text for the
 * terminal. The small helpers escape and join the text parts, and the event functions fill both
 * forms from the same arguments; jsonLine then serialises the fields. The functions keep no state
 * and do no output, so they can be called in any order. A field added to one form does not appear
 * in the other by itself.
 */
#include "event_format.h"

#include "terminal_text.h"

#include "zelvipipe/text.h"

#include <chrono>
#include <cstdio>

namespace zelvi::cli {

using nlohmann::ordered_json;
using zelvipipe::concat;

namespace {

// key=value, the value escaped and quoted when it would not read as one word.
std::string kv(std::string_view key, std::string_view value)
{
    // Escaped first, so that the test for quotes sees the characters that will be printed. An
    // empty value becomes key="", and the alias Ann "A" becomes alias="Ann \"A\"".
    std::string v = printable(value);
    bool quote = v.empty();
    for (char c : v)
        if (c == ' ' || c == '"' || c == '=')
            quote = true;
    if (quote) {
        std::string q = "\"";
        for (char c : v) {
            if (c == '"')
                q += "\\\"";
            else
                q += c;
        }
        v = q + "\"";
    }
    return concat(key, "=", v);
}

template <typename... Parts>
std::string line(std::string_view name, const Parts&... parts)
{
    // Every part gets a space in front, an empty one too; progressEvent relies on this and trims
    // the end.
    std::string out(name);
    ((out += " ", out += parts), ...);
    return out;
}

ordered_json peerJson(const zelvipipe::PeerInfo& p)
{
    // ordered_json writes keys in the order they are set, so the order of these lines is the order
    // in the output. peersEvent adds its round-trip time after them.
    ordered_json j;
    j["id"] = p.ID.Hex();
    j["alias"] = p.Alias;
    j["ip"] = p.IP;
    j["port"] = p.ListenPort;
    j["model"] = p.Model;
    j["platform"] = p.Platform;
    return j;
}

Event peerEvent(std::string name, const zelvipipe::PeerInfo& p)
{
    // The name is moved into the event here, so the text below has to read e.name and not the
    // parameter.
    Event e { std::move(name), peerJson(p), {}, EventKind::Info };
    e.text = line(e.name, kv("alias", p.Alias), kv("id", p.ID.Hex()), kv("ip", p.IP),
                  kv("port", std::to_string(p.ListenPort)), kv("platform", p.Platform));
    return e;
}

// The sender of a received item: "from" is its alias in both forms, "fromId" its NodeID.
Event fromEvent(std::string name, const zelvipipe::PeerInfo& from, EventKind kind = EventKind::Result)
{
    // Leaves the text empty: each caller adds its own fields after the sender's and then writes
    // the text.
    Event e { std::move(name), {}, {}, kind };
    e.fields["from"] = from.Alias;
    e.fields["fromId"] = from.ID.Hex();
    return e;
}

double rttMillis(const zelvipipe::PeerInfo& p)
{
    // A floating-point duration keeps the fraction: 1500 microseconds give 1.5, not 1.
    return std::chrono::duration<double, std::milli>(p.RTT).count();
}

} // namespace

std::string keyValueText(std::string_view key, std::string_view value) { return kv(key, value); }

std::string humanBytes(double bytes)
{
    static constexpr const char* kUnits[] = { "B", "KiB", "MiB", "GiB", "TiB" };
    size_t u = 0;
    // Stops at the last unit, so the index stays inside the table: 1023 prints "1023 B", 1536
    // prints "1.5 KiB", and 2048 TiB stays "2048.0 TiB".
    while (bytes >= 1024 && u + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++u;
    }
    char buf[32];
    if (u == 0)
        std::snprintf(buf, sizeof buf, "%.0f B", bytes);
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", bytes, kUnits[u]);
    return buf;
}

Event listeningEvent(int port, const zelvipipe::NodeID& id, const std::string& alias,
                     const std::vector<std::string>& addresses)
{
    Event e { "listening", {}, {}, EventKind::Info };
    e.fields["port"] = port;
    e.fields["id"] = id.Hex();
    e.fields["alias"] = alias;
    e.fields["addresses"] = addresses;
    // The JSON keeps the addresses as an array, while the text joins them with commas into one
    // value; no addresses give addresses="".
    std::string joined;
    for (const auto& a : addresses)
        joined += (joined.empty() ? "" : ",") + a;
    e.text = line(e.name, kv("port", std::to_string(port)), kv("id", id.Hex()), kv("alias", alias),
                  kv("addresses", joined));
    return e;
}

Event peerUpEvent(const zelvipipe::PeerInfo& p) { return peerEvent("peer-up", p); }
Event peerDownEvent(const zelvipipe::PeerInfo& p) { return peerEvent("peer-down", p); }

Event progressEvent(const zelvipipe::TransferProgress& p)
{
    Event e { "progress", {}, {}, EventKind::Info };
    e.fields["direction"] = p.Direction;
    e.fields["peer"] = p.PeerAlias;
    e.fields["name"] = p.FileName;
    e.fields["bytes"] = p.Bytes;
    e.fields["total"] = p.Total;
    e.fields["done"] = p.Done;
    e.text = line(e.name, p.Direction, kv("peer", p.PeerAlias), kv("name", p.FileName),
                  concat(p.Bytes, "/", p.Total), p.Done ? "done" : "");
    // An unfinished transfer passes "" as its last part, which leaves a space at the end of the
    // line. A finished one ends in "done" and is not touched.
    if (e.text.ends_with(' '))
        e.text.pop_back();
    return e;
}

Event fileEvent(const zelvipipe::PeerInfo& from, const zelvipipe::ReceivedFile& f)
{
    Event e = fromEvent("file", from);
    e.fields["name"] = f.Name;
    e.fields["path"] = f.Path;
    e.fields["size"] = f.Size;
    e.fields["mime"] = f.MIME;
    e.text = line(e.name, kv("from", from.Alias), kv("name", f.Name), kv("path", f.Path),
                  kv("size", std::to_string(f.Size)), kv("mime", f.MIME));
    return e;
}

Event textEvent(const zelvipipe::PeerInfo& from, const std::string& text)
{
    Event e = fromEvent("text", from);
    e.fields["text"] = text;
    e.text = line(e.name, kv("from", from.Alias), kv("text", text));
    return e;
}

Event imageEvent(const zelvipipe::PeerInfo& from, std::int64_t bytes, const std::string& path)
{
    Event e = fromEvent("image", from);
    e.fields["bytes"] = bytes;
    e.fields["path"] = path;
    e.text = line(e.name, kv("from", from.Alias), kv("bytes", std::to_string(bytes)), kv("path", path));
    return e;
}

Event inboundFailureEvent(const zelvipipe::PeerInfo& from, const zelvipipe::InboundFailure& f)
{
    using enum zelvipipe::InboundFailure::Outcome;
    // The outcome becomes the event's name, so a reader tells the cases apart by name. Any outcome
    // other than Refused and Failed is reported as "aborted".
    Event e = fromEvent(f.What == Refused ? "refused" : f.What == Failed ? "failed" : "aborted", from,
                        EventKind::Problem);
    e.fields["item"] = f.Item;
    e.fields["name"] = f.Name;
    e.fields["reason"] = f.Reason;
    e.fields["bytes"] = f.Bytes;
    e.text = line(e.name, kv("from", from.Alias), kv("item", f.Item), kv("name", f.Name), kv("reason", f.Reason));
    // The JSON has the byte count in every case, the text only when the item was not refused.
    if (f.What != Refused)
        e.text += " " + kv("bytes", std::to_string(f.Bytes));
    return e;
}

Event sentEvent(const SendSummary& s)
{
    Event e { "sent", {}, {} };
    e.fields["files"] = s.files;
    e.fields["of"] = s.of;
    e.fields["bytes"] = s.bytes;
    e.fields["to"] = s.target;
    e.fields["toId"] = s.targetID;
    ordered_json skipped = ordered_json::array();
    for (const auto& [path, reason] : s.skipped)
        skipped.push_back(ordered_json { { "path", path }, { "reason", reason } });
    e.fields["skipped"] = std::move(skipped);
    // "3" when all were sent, "3 of 5" otherwise. The plural follows `of`, not the number sent: 1
    // of 2 gives "sent 1 of 2 files", and 0 of 1 gives "sent 0 of 1 file".
    const std::string count = s.files == s.of ? std::to_string(s.files) : concat(s.files, " of ", s.of);
    e.text = concat("sent ", count, s.of == 1 ? " file (" : " files (", humanBytes(static_cast<double>(s.bytes)),
                    ") to ", printable(s.target));
    // The first entry opens the list and the others continue it: "; skipped: a: reason; b:
    // reason".
    for (size_t i = 0; i < s.skipped.size(); ++i)
        e.text += concat(i == 0 ? "; skipped: " : "; ", printable(s.skipped[i].first), ": ",
                         printable(s.skipped[i].second));
    return e;
}

Event textSentEvent(size_t bytes, const std::string& target, const std::string& targetID)
{
    Event e { "text-sent", {}, {} };
    e.fields["bytes"] = bytes;
    e.fields["to"] = target;
    e.fields["toId"] = targetID;
    // Constant, because success here means only that the text was handed to the link; it tells
    // JSON readers what the text form says in words.
    e.fields["acknowledged"] = false;
    e.text = concat("text handed to the link for ", printable(target), " (", static_cast<long long>(bytes),
                    " bytes; texts are not acknowledged)");
    return e;
}

Event peersEvent(const std::vector<zelvipipe::PeerInfo>& peers)
{
    Event e { "peers", {}, {} };
    ordered_json list = ordered_json::array();
    for (const auto& p : peers) {
        ordered_json j = peerJson(p);
        j["rttMs"] = rttMillis(p);
        list.push_back(std::move(j));
    }
    // Set before the early return, so that an empty result still carries an empty "peers" array.
    e.fields["peers"] = std::move(list);
    if (peers.empty()) {
        e.text = "no peers";
        return e;
    }
    for (const auto& p : peers) {
        char rtt[32];
        // Rounded for the text only: 1.234 ms shows as 1.2, and the JSON field keeps the full
        // value.
        std::snprintf(rtt, sizeof rtt, "%.1f", rttMillis(p));
        // A line break goes between peers, never after the last one.
        if (!e.text.empty())
            e.text += "\n";
        e.text += line("peer", kv("alias", p.Alias), kv("id", p.ID.Hex()), kv("ip", p.IP),
                       kv("port", std::to_string(p.ListenPort)), kv("rtt-ms", rtt), kv("platform", p.Platform));
    }
    return e;
}

Event errorEvent(const std::string& message, bool usage)
{
    Event e { "error", {}, {}, EventKind::Problem };
    e.fields["message"] = message;
    // The key is present only for usage errors; otherwise it is left out instead of being false.
    if (usage)
        e.fields["usage"] = true;
    e.text = printable(message);
    return e;
}

std::string jsonLine(const Event& e)
{
    // The name is set first and so leads the line. The fields are copied to the same level, so a
    // field called "event" would overwrite it.
    ordered_json j;
    j["event"] = e.name;
    for (const auto& [k, v] : e.fields.items())
        j[k] = v;
    // Indent -1 keeps the object on one line, and line breaks inside strings are escaped, so one
    // event is one line. The replace handler puts U+FFFD for invalid UTF-8, such as in a file
    // name, where the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace zelvi::cli
