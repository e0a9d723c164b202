// Feeds arbitrary bytes to readFrame, delivered in pieces of varying size, and checks that a
// decoded frame re-encodes to the very bytes it was read from and that no oversized payload is
// ever allocated.
#include "zelvipipe/wire.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace zelvipipe;

namespace {

struct PieceReader : ByteReader {
    PieceReader(const std::uint8_t* d, size_t n) : data(d), size(n) {}
    const std::uint8_t* data;
    size_t size;
    size_t pos { 0 };
    Result<size_t> read(std::span<std::uint8_t> buf) override
    {
        if (pos == size)
            return fail(errEndOfStream());
        // Piece sizes come from the data itself, so the fuzzer explores short reads too.
        size_t n = std::min({ buf.size(), size - pos, size_t { 1 } + data[pos] % 23 });
        std::memcpy(buf.data(), data + pos, n);
        pos += n;
        return n;
    }
};

struct CollectingWriter : ByteWriter {
    Bytes out;
    Status write(ByteView d) override
    {
        out.insert(out.end(), d.begin(), d.end());
        return {};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    PieceReader r(data, size);
    while (r.pos < size) {
        const size_t start = r.pos;
        auto f = readFrame(r);
        if (!f) {
            if (r.pos > start + kFrameHeaderSize + kMaxFramePayload)
                std::abort();
            break;
        }
        if (f->Payload.size() > kMaxFramePayload)
            std::abort();
        CollectingWriter w;
        if (!writeFrame(w, f->Type, f->Flags, f->StreamID, f->Payload))
            std::abort();
        if (w.out.size() != r.pos - start || std::memcmp(w.out.data(), data + start, w.out.size()) != 0)
            std::abort();
    }
    return 0;
}
