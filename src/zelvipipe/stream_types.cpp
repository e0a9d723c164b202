/*
 * Converts stream metadata and acknowledgements to JSON payloads and back. The encoders leave
 * optional fields out when they hold their defaults. The parsers refuse the whole record as soon
 * as one field reader reports failure, except for the mode, which falls back to 0.
 */
#include "stream_types.h"

#include "json_fields.h"

namespace zelvipipe {

Bytes encodeStreamMeta(const StreamMeta& m)
{
    json::OrderedJson j;
    j["kind"] = m.Kind;
    j["name"] = m.Name;
    j["size"] = m.Size;
    if (m.ModUnix != 0)
        j["modUnix"] = m.ModUnix;
    if (!m.MIME.empty())
        j["mime"] = m.MIME;
    // For example, 0755 is sent as the decimal number 493, while 0644 has no execute bit and is
    // left out. File type bits above 0777 are dropped.
    if (m.Mode & 0111)
        j["mode"] = m.Mode & 0777;
    return json::encode(j);
}

namespace {

// "mode" came after the other fields: peers may leave it out, and a value of another kind is
// ignored rather than a reason to refuse the file.
std::uint32_t readMode(const json::Json& obj)
{
    auto it = obj.find("mode");
    if (it == obj.end())
        return 0;
    // Unsigned values are handled first, because the integer test below accepts them too, and one
    // above the signed 64-bit range must not be converted to a signed type.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v <= 0777 ? static_cast<std::uint32_t>(v) : 0;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        return v >= 0 && v <= 0777 ? static_cast<std::uint32_t>(v) : 0;
    }
    return 0;
}

} // namespace

Result<StreamMeta> parseStreamMeta(ByteView payload)
{
    auto obj = json::parseObject(payload);
    StreamMeta m;
    std::int64_t kind = 0;
    // The kind is range-checked at full width before it is narrowed to one byte; otherwise 257
    // would turn into 1, a plain file. The test of obj must come first, as the reads after it
    // dereference it.
    if (!obj || !json::readInt64(*obj, "kind", kind) || kind < 0 || kind > 255 ||
        !json::readString(*obj, "name", m.Name) || !json::readInt64(*obj, "size", m.Size) ||
        !json::readInt64(*obj, "modUnix", m.ModUnix) || !json::readString(*obj, "mime", m.MIME))
        return fail("invalid stream metadata");
    m.Kind = static_cast<StreamKind>(kind);
    m.Mode = readMode(*obj);
    return m;
}

Bytes encodeStreamAck(const StreamAck& a)
{
    json::OrderedJson j;
    j["ok"] = a.OK;
    if (!a.SavedName.empty())
        j["savedName"] = a.SavedName;
    if (!a.Error.empty())
        j["error"] = a.Error;
    return json::encode(j);
}

Result<StreamAck> parseStreamAck(ByteView payload)
{
    auto obj = json::parseObject(payload);
    StreamAck a;
    if (!obj || !json::readBool(*obj, "ok", a.OK) || !json::readString(*obj, "savedName", a.SavedName) ||
        !json::readString(*obj, "error", a.Error))
        return fail("zelvipipe: invalid stream acknowledgement");
    return a;
}

} // namespace zelvipipe
