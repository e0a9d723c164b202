/*
 * Each byte fills two places of a string sized up front: 0x3F at index 1 becomes "3f" at 2 and 3.
 */
#include "bytes.h"

namespace zelvipipe {

std::string hexEncode(ByteView b)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(b.size() * 2, '0');
    for (size_t i = 0; i < b.size(); ++i) {
        out[2 * i] = kDigits[b[i] >> 4];
        out[2 * i + 1] = kDigits[b[i] & 0x0F];
    }
    return out;
}

} // namespace zelvipipe
