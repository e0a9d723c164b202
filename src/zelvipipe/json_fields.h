// Reading the link's small JSON records field by field, with the same rules for every record:
// the payload must be one JSON object; a missing or null field keeps its default; a field of
// the wrong type (a fraction or an out-of-range number where an integer belongs) makes the whole
// record invalid. Unknown fields are ignored.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zelvipipe::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The object in payload, or nothing when it is not valid JSON or not an object.
std::optional<Json> parseObject(ByteView payload);

// Each returns false when the field is present, not null, and of the wrong type.
bool readString(const Json& obj, const char* key, std::string& out);
bool readBool(const Json& obj, const char* key, bool& out);
bool readInt64(const Json& obj, const char* key, std::int64_t& out);

// Compact UTF-8 encoding; invalid UTF-8 in strings is replaced rather than refused.
Bytes encode(const OrderedJson& value);

} // namespace zelvipipe::json
