/*
 * Turns frames into bytes and back. Both writing functions build their header through
 * encodeHeader, so the size limit and layout are the same whether a frame is written directly or
 * gathered in a buffer. readFrame reads the fixed header, checks it, then reads as many payload
 * bytes as it announces.
 */
#include "wire.h"

#include "chunk_buffers.h"
#include "text.h"

namespace zelvipipe {

namespace {

Status encodeHeader(std::uint8_t (&header)[kFrameHeaderSize], FrameType type, std::uint16_t flags,
    std::uint32_t streamID, size_t payloadSize)
{
    // Comes before the cast to 32 bits below, so a larger size is refused and not cut short.
    if (payloadSize > kMaxFramePayload)
        return fail(concat("zelvipipe: frame payload ", payloadSize, " exceeds limit ", kMaxFramePayload));
    header[0] = 'Z';
    header[1] = 'P';
    header[2] = kProtocolVersion;
    header[3] = type;
    // Flags fill bytes 4 and 5, the stream id 6 to 9 and the length 10 to 13, which makes 14 in
    // all.
    putU16(header + 4, flags);
    putU32(header + 6, streamID);
    putU32(header + 10, static_cast<std::uint32_t>(payloadSize));
    return {};
}

} // namespace

Status writeFrame(ByteWriter& w, FrameType type, std::uint16_t flags, std::uint32_t streamID, ByteView payload)
{
    std::uint8_t header[kFrameHeaderSize];
    if (auto st = encodeHeader(header, type, flags, streamID, payload.size()); !st)
        return st;
    // Header and payload are separate calls, so the caller must keep other frames off w until both
    // are done.
    if (auto st = w.write(ByteView(header, sizeof header)); !st)
        return st;
    if (!payload.empty())
        return w.write(payload);
    return {};
}

Status appendFrameHeader(Bytes& out, FrameType type, std::uint16_t flags, std::uint32_t streamID, size_t payloadSize)
{
    std::uint8_t header[kFrameHeaderSize];
    if (auto st = encodeHeader(header, type, flags, streamID, payloadSize); !st)
        return st;
    out.insert(out.end(), header, header + sizeof header);
    return {};
}

Result<Frame> readFrame(ByteReader& r)
{
    std::uint8_t header[kFrameHeaderSize];
    if (auto st = readFull(r, header); !st)
        return fail(st.error());
    if (header[0] != 'Z' || header[1] != 'P')
        return fail("zelvipipe: invalid frame magic");
    if (header[2] != kProtocolVersion)
        return fail(concat("zelvipipe: unsupported protocol version ", int(header[2])));
    const std::uint32_t length = getU32(header + 10);
    // The limit itself is allowed: 262144 passes, 262145 fails.
    if (length > kMaxFramePayload)
        return fail(concat("zelvipipe: oversized frame ", length));
    Frame f;
    // The type is not checked; unknown ones reach the caller.
    f.Type = header[3];
    f.Flags = getU16(header + 4);
    f.StreamID = getU32(header + 6);
    if (length > 0) {
        f.Payload = chunk_buffers::take(length);
        if (auto st = readFull(r, f.Payload); !st)
            return fail(st.error());
    }
    return f;
}

} // namespace zelvipipe
