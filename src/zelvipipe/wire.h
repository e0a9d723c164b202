// The frame codec: every message between two nodes is one frame, a 14-byte header ("ZP",
// version 1, type, flags, stream id, payload length; big-endian) and at most 256 KiB of payload.
#pragma once

#include "bytes.h"
#include "errors.h"
#include "stream_io.h"

#include <cstdint>

namespace zelvipipe {

using FrameType = std::uint8_t;

inline constexpr FrameType FrameHello = 1;
inline constexpr FrameType FramePing = 2;
inline constexpr FrameType FramePong = 3;
inline constexpr FrameType FrameClipText = 16;
inline constexpr FrameType FrameStreamOpen = 32;
inline constexpr FrameType FrameStreamData = 33;
inline constexpr FrameType FrameStreamClose = 34;
inline constexpr FrameType FrameStreamAck = 35;
inline constexpr FrameType FrameStreamAbort = 36;

inline constexpr size_t kFrameHeaderSize = 14;
inline constexpr size_t kMaxFramePayload = 262144;
inline constexpr std::uint8_t kProtocolVersion = 1;

struct Frame {
    FrameType Type { 0 };
    std::uint16_t Flags { 0 };
    std::uint32_t StreamID { 0 };
    Bytes Payload;
};

// Writes the header with one call and a non-empty payload with a second, straight from `payload`.
Status writeFrame(ByteWriter& w, FrameType type, std::uint16_t flags, std::uint32_t streamID, ByteView payload);

// Appends the header of a frame with a payload of `payloadSize` bytes to `out`; the payload is the
// caller's to append or write after it. Fails like writeFrame for an oversized payload.
Status appendFrameHeader(Bytes& out, FrameType type, std::uint16_t flags, std::uint32_t streamID, size_t payloadSize);

// Reads one whole frame. The header is checked (magic, version, length, in that order) before
// any payload byte is read or any payload buffer allocated.
Result<Frame> readFrame(ByteReader& r);

} // namespace zelvipipe
