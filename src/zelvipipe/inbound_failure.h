// What the receiving side reports about an incoming item that did not arrive: a stream refused at
// its open, one that failed on the way or at its end, one aborted by the sender or by the end of
// its link, and a clipboard text that was dropped. Texts have no acknowledgement on the wire, so
// this report is the only trace a dropped text leaves.
#pragma once

#include "stream_types.h"

#include <cstdint>
#include <string>

namespace zelvipipe {

struct InboundFailure {
    enum class Outcome { Refused, Failed, Aborted };

    Outcome What { Outcome::Refused };
    std::string Item; // "file", "image" or "text"
    std::string Name; // the stream's name as the sender wrote it; empty for a text
    std::string Reason; // the acknowledgement's error text, or why the stream ended
    std::int64_t Bytes { 0 }; // received before it ended; for a text its length
};

// An incoming stream that ended because its link closed, and the report it makes.
struct CutStream {
    StreamMeta Meta;
    InboundFailure Failure;
};

} // namespace zelvipipe
