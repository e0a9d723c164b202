/*
 * Turns the hello record into JSON and back; both directions must use the same four keys, and one
 * field that cannot be read fails the whole parse.
 */
#include "hello.h"

#include "json_fields.h"

namespace zelvipipe {

Bytes encodeHello(const HelloPayload& h)
{
    json::OrderedJson j;
    j["alias"] = h.Alias;
    j["model"] = h.Model;
    j["platform"] = h.Platform;
    j["port"] = h.ListenPort;
    return json::encode(j);
}

Result<HelloPayload> parseHello(ByteView payload)
{
    auto obj = json::parseObject(payload);
    HelloPayload h;
    // obj is tested first because the reads dereference it.
    if (!obj || !json::readString(*obj, "alias", h.Alias) || !json::readString(*obj, "model", h.Model) ||
        !json::readString(*obj, "platform", h.Platform) || !json::readInt64(*obj, "port", h.ListenPort))
        return fail("zelvipipe: invalid hello");
    return h;
}

} // namespace zelvipipe
