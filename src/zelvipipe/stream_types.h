// The records of stream transfer: metadata and acknowledgement (JSON on the wire), the progress
// event and the description of a received file.
#pragma once

#include "bytes.h"
#include "errors.h"

#include <cstdint>
#include <string>

namespace zelvipipe {

using StreamKind = std::uint8_t;
inline constexpr StreamKind StreamKindFile = 1;
inline constexpr StreamKind StreamKindClipImage = 2;
inline constexpr StreamKind StreamKindClipFile = 3;

struct StreamMeta {
    StreamKind Kind { 0 };
    std::string Name;
    std::int64_t Size { 0 };    // negative: unknown length
    std::int64_t ModUnix { 0 }; // omitted on the wire when 0
    std::string MIME;           // omitted on the wire when empty
    // The permission bits (& 0777) of the sender's file. On the wire only when an execute bit is
    // set, so that the metadata of every other file stays as it was; a "mode" that is not a whole
    // number from 0 to 0777 is read as none.
    std::uint32_t Mode { 0 };
};

struct StreamAck {
    bool OK { false };
    std::string SavedName; // omitted when empty
    std::string Error;     // omitted when empty
};

Bytes encodeStreamMeta(const StreamMeta& m);
Result<StreamMeta> parseStreamMeta(ByteView payload);
Bytes encodeStreamAck(const StreamAck& a);
Result<StreamAck> parseStreamAck(ByteView payload);

struct TransferProgress {
    std::string PeerAlias;
    std::string FileName;
    std::string Direction; // "in" or "out"
    std::int64_t Bytes { 0 };
    std::int64_t Total { 0 };
    bool Done { false };
};

struct ReceivedFile {
    std::string Name;     // as the sender wrote it
    std::string Path;     // absolute path of the stored file
    std::string Relative; // relative to the receive folder, "/"-separated
    std::int64_t Size { 0 };
    std::string MIME;
    bool Clipboard { false };
};

} // namespace zelvipipe
