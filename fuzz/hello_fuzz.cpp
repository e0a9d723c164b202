// Feeds arbitrary payloads to the hello parser and checks that whatever it accepts survives a
// round trip through the encoder unchanged.
#include "zelvipipe/hello.h"

#include <cstdlib>

using namespace zelvipipe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    auto h = parseHello(ByteView(data, size));
    if (!h)
        return 0;
    auto again = parseHello(encodeHello(*h));
    if (!again)
        std::abort();
    // Invalid UTF-8 cannot pass the parser, so the encoder has nothing to replace.
    if (again->Alias != h->Alias || again->Model != h->Model || again->Platform != h->Platform ||
        again->ListenPort != h->ListenPort)
        std::abort();
    return 0;
}
