/*
 * Copies single fields out of a JSON object into variables the caller owns. Each read overload
 * gets its value through find and then applies its own type check, so whatever the variable held
 * before serves as the default.
 */
#include "app/json_match.h"

#include "zelvipipe/text.h"

#include <limits>

namespace zelvi::json_match {

const nlohmann::json* find(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    if (auto it = object.find(key); it != object.end())
        return &*it;
    const std::string lower = zelvipipe::asciiLower(key);
    const nlohmann::json* found = nullptr;
    // The loop runs on after a match. Keys iterate in sorted order, so for "alias" the key "Alias"
    // wins over "ALIAS".
    for (auto it = object.begin(); it != object.end(); ++it)
        if (zelvipipe::asciiLower(it.key()) == lower)
            found = &it.value();
    return found;
}

void read(const nlohmann::json& object, std::string_view key, std::string& out)
{
    if (auto* v = find(object, key); v && v->is_string())
        out = v->get<std::string>();
}

void read(const nlohmann::json& object, std::string_view key, bool& out)
{
    if (auto* v = find(object, key); v && v->is_boolean())
        out = v->get<bool>();
}

void read(const nlohmann::json& object, std::string_view key, std::int64_t& out)
{
    auto* v = find(object, key);
    if (!v)
        return;
    // Unsigned values also pass is_number_integer, so they are tested first; 9223372036854775808
    // would otherwise turn negative instead of being ignored.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            out = static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
        out = v->get<std::int64_t>();
    }
}

void read(const nlohmann::json& object, std::string_view key, std::vector<std::string>& out)
{
    auto* v = find(object, key);
    if (!v || !v->is_array())
        return;
    // Collected apart, so a bad element halfway leaves out untouched.
    std::vector<std::string> list;
    for (const auto& e : *v) {
        if (!e.is_string())
            return;
        list.push_back(e.get<std::string>());
    }
    out = std::move(list);
}

} // namespace zelvi::json_match
