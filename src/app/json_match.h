// Reading a field of a stored JSON object the forgiving way: the key is matched without regard
// to ASCII case (an exact match wins, else the last case-insensitive one), null and values of
// the wrong type leave the field as it was.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvi::json_match {

// The value stored under the key, or null when there is none.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key);

void read(const nlohmann::json& object, std::string_view key, std::string& out);
void read(const nlohmann::json& object, std::string_view key, bool& out);
void read(const nlohmann::json& object, std::string_view key, std::int64_t& out);
// The whole list, or nothing when one element is not a string.
void read(const nlohmann::json& object, std::string_view key, std::vector<std::string>& out);

} // namespace zelvi::json_match
