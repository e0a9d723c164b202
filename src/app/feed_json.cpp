/*
 * Converts the feed to its stored JSON text and back, keeping a missing feed apart from an empty
 * one: the first is written as "null", the second as an empty array.
 */
#include "app/feed_json.h"

#include "app/json_match.h"
#include "app/json_text.h"

namespace zelvi {

std::string encodeFeed(const std::optional<std::vector<feedItem>>& feed)
{
    if (!feed)
        return "null";
    // The ordered type keeps keys in insertion order, so the assignments below fix the stored
    // order; a plain json object would sort them.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& it : *feed) {
        nlohmann::ordered_json j;
        j["id"] = it.ID;
        j["kind"] = it.Kind;
        j["direction"] = it.Direction;
        j["peerAlias"] = it.PeerAlias;
        j["title"] = it.Title;
        if (!it.Text.empty())
            j["text"] = it.Text;
        if (!it.Path.empty())
            j["path"] = it.Path;
        if (it.Size != 0)
            j["size"] = it.Size;
        j["at"] = it.At;
        list.push_back(std::move(j));
    }
    return storedJSON(list).value_or("null");
}

std::optional<std::vector<feedItem>> decodeFeed(const std::string& text)
{
    // With exceptions turned off, malformed text comes back as a discarded value. Valid JSON that
    // isn't an array, "null" included, also gives no feed.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array())
        return std::nullopt;
    std::vector<feedItem> out;
    out.reserve(j.size());
    for (const auto& e : j) {
        // One bad element doesn't cost the rest: [1, {"id": "a"}] yields one entry.
        if (!e.is_object())
            continue;
        // A fresh item each time, so nothing carries over from the entry before.
        feedItem it;
        json_match::read(e, "id", it.ID);
        json_match::read(e, "kind", it.Kind);
        json_match::read(e, "direction", it.Direction);
        json_match::read(e, "peerAlias", it.PeerAlias);
        json_match::read(e, "title", it.Title);
        json_match::read(e, "text", it.Text);
        json_match::read(e, "path", it.Path);
        json_match::read(e, "size", it.Size);
        json_match::read(e, "at", it.At);
        out.push_back(std::move(it));
    }
    return out;
}

} // namespace zelvi
