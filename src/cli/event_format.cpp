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
    std::string out(name);
    ((out += " ", out += parts), ...);
    return out;
}

ordered_json peerJson(const zelvipipe::PeerInfo& p)
{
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
    Event e { std::move(name), peerJson(p), {} };
    e.text = line(e.name, kv("alias", p.Alias), kv("id", p.ID.Hex()), kv("ip", p.IP),
                  kv("port", std::to_string(p.ListenPort)), kv("platform", p.Platform));
    return e;
}

double rttMillis(const zelvipipe::PeerInfo& p)
{
    return std::chrono::duration<double, std::milli>(p.RTT).count();
}

} // namespace

std::string keyValueText(std::string_view key, std::string_view value) { return kv(key, value); }

std::string humanBytes(double bytes)
{
    static constexpr const char* kUnits[] = { "B", "KiB", "MiB", "GiB", "TiB" };
    size_t u = 0;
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
    Event e { "listening", {}, {} };
    e.fields["port"] = port;
    e.fields["id"] = id.Hex();
    e.fields["alias"] = alias;
    e.fields["addresses"] = addresses;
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
    Event e { "progress", {}, {} };
    e.fields["direction"] = p.Direction;
    e.fields["peer"] = p.PeerAlias;
    e.fields["name"] = p.FileName;
    e.fields["bytes"] = p.Bytes;
    e.fields["total"] = p.Total;
    e.fields["done"] = p.Done;
    e.text = line(e.name, p.Direction, kv("peer", p.PeerAlias), kv("name", p.FileName),
                  concat(p.Bytes, "/", p.Total), p.Done ? "done" : "");
    if (e.text.ends_with(' '))
        e.text.pop_back();
    return e;
}

Event fileEvent(const zelvipipe::PeerInfo& from, const zelvipipe::ReceivedFile& f)
{
    Event e { "file", {}, {} };
    e.fields["from"] = from.ID.Hex();
    e.fields["fromAlias"] = from.Alias;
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
    Event e { "text", {}, {} };
    e.fields["from"] = from.ID.Hex();
    e.fields["fromAlias"] = from.Alias;
    e.fields["text"] = text;
    e.text = line(e.name, kv("from", from.Alias), kv("text", text));
    return e;
}

Event imageEvent(const zelvipipe::PeerInfo& from, std::int64_t bytes, const std::string& path)
{
    Event e { "image", {}, {} };
    e.fields["from"] = from.ID.Hex();
    e.fields["fromAlias"] = from.Alias;
    e.fields["bytes"] = bytes;
    e.fields["path"] = path;
    e.text = line(e.name, kv("from", from.Alias), kv("bytes", std::to_string(bytes)), kv("path", path));
    return e;
}

Event sentEvent(size_t files, std::int64_t bytes, const std::string& target, const std::string& targetID)
{
    Event e { "sent", {}, {} };
    e.fields["files"] = files;
    e.fields["bytes"] = bytes;
    e.fields["to"] = target;
    e.fields["toId"] = targetID;
    e.text = concat("sent ", static_cast<long long>(files), files == 1 ? " file (" : " files (",
                    humanBytes(static_cast<double>(bytes)), ") to ", printable(target));
    return e;
}

Event textSentEvent(size_t bytes, const std::string& target, const std::string& targetID)
{
    Event e { "text-sent", {}, {} };
    e.fields["bytes"] = bytes;
    e.fields["to"] = target;
    e.fields["toId"] = targetID;
    e.text = concat("text sent (", static_cast<long long>(bytes), " bytes) to ", printable(target));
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
    e.fields["peers"] = std::move(list);
    if (peers.empty()) {
        e.text = "no peers";
        return e;
    }
    for (const auto& p : peers) {
        char rtt[32];
        std::snprintf(rtt, sizeof rtt, "%.1f", rttMillis(p));
        if (!e.text.empty())
            e.text += "\n";
        e.text += line("peer", kv("alias", p.Alias), kv("id", p.ID.Hex()), kv("ip", p.IP),
                       kv("port", std::to_string(p.ListenPort)), kv("rtt-ms", rtt), kv("platform", p.Platform));
    }
    return e;
}

Event errorEvent(const std::string& message)
{
    Event e { "error", {}, {} };
    e.fields["message"] = message;
    e.text = printable(message);
    return e;
}

std::string jsonLine(const Event& e)
{
    ordered_json j;
    j["event"] = e.name;
    for (const auto& [k, v] : e.fields.items())
        j[k] = v;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace zelvi::cli
