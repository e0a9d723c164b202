// Feeds arbitrary payloads to the stream metadata and acknowledgement parsers and checks that
// whatever they accept round-trips through the encoders (a mode without an execute bit is not
// written, so it comes back as none).
#include "zelvipipe/stream_types.h"

#include <cstdlib>

using namespace zelvipipe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    ByteView payload(data, size);
    if (auto m = parseStreamMeta(payload)) {
        auto again = parseStreamMeta(encodeStreamMeta(*m));
        if (!again || again->Kind != m->Kind || again->Name != m->Name || again->Size != m->Size
            || again->ModUnix != m->ModUnix || again->MIME != m->MIME || again->Mode > 0777
            || again->Mode != ((m->Mode & 0111) != 0 ? m->Mode : 0))
            std::abort();
    }
    if (auto a = parseStreamAck(payload)) {
        auto again = parseStreamAck(encodeStreamAck(*a));
        if (!again || again->OK != a->OK || again->SavedName != a->SavedName || again->Error != a->Error)
            std::abort();
    }
    return 0;
}
