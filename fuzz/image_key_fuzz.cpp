// CanonicalImageKey on arbitrary bytes: it must never crash, always give a 64-digit key for
// non-empty input, and give the same key twice (no dependence on uninitialised memory).
#include "zelvipipe/clipkey.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zelvipipe::ByteView bytes(data, size);
    std::string key = zelvipipe::CanonicalImageKey(bytes);
    if (size == 0 ? !key.empty() : key.size() != 64)
        __builtin_trap();
    if (zelvipipe::CanonicalImageKey(bytes) != key)
        __builtin_trap();
    return 0;
}
