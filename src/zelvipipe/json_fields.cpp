/*
 * Parses without exceptions and reads fields through one lookup that treats absent and null alike.
 * The readers write to their output only on success, so a caller's preset value survives as the
 * default.
 */
#include "json_fields.h"

#include <limits>

namespace zelvipipe::json {

std::optional<Json> parseObject(ByteView payload)
{
    Json j = Json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    return j;
}

namespace {
// The pointer refers into obj and is valid only while obj lives unchanged.
const Json* field(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}
} // namespace

bool readString(const Json& obj, const char* key, std::string& out)
{
    const Json* v = field(obj, key);
    if (!v)
        return true;
    if (!v->is_string())
        return false;
    out = v->get_ref<const std::string&>();
    return true;
}

bool readBool(const Json& obj, const char* key, bool& out)
{
    const Json* v = field(obj, key);
    if (!v)
        return true;
    if (!v->is_boolean())
        return false;
    out = v->get<bool>();
    return true;
}

bool readInt64(const Json& obj, const char* key, std::int64_t& out)
{
    const Json* v = field(obj, key);
    if (!v)
        return true;
    // The library's parser stores non-negative integers as unsigned, and is_number_integer is true
    // for both kinds. This branch therefore takes the negative ones, such as -5, and signed values
    // set in code.
    if (v->is_number_integer() && !v->is_number_unsigned()) {
        out = v->get<std::int64_t>();
        return true;
    }
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        // 9223372036854775807 still fits; one more would turn negative in the cast and is refused.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    return false;
}

Bytes encode(const OrderedJson& value)
{
    // An indent of -1 puts everything on one line. The default error handler would throw on
    // invalid UTF-8.
    std::string s = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Bytes(s.begin(), s.end());
}

} // namespace zelvipipe::json
