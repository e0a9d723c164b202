/*
 * Fills a buffer by repeated reads, so callers need not handle short ones; an empty buffer
 * succeeds without touching the stream.
 */
#include "stream_io.h"

namespace zelvipipe {

Status readFull(ByteReader& r, std::span<std::uint8_t> buf)
{
    size_t got = 0;
    while (got < buf.size()) {
        auto n = r.read(buf.subspan(got));
        if (!n) {
            if (got > 0 && n.error().kind() == ErrorKind::EndOfStream)
                return fail(errUnexpectedEndOfStream());
            return fail(n.error());
        }
        got += *n;
    }
    return {};
}

} // namespace zelvipipe
