// Random hexadecimal names from the cryptographic random source.
#include "filestore.h"

#include <cerrno>
#include <openssl/rand.h>
#include <sys/random.h>

namespace zelvipipe {

std::string RandomHex(size_t n)
{
    Bytes raw(n);
    if (n > 0 && RAND_bytes(raw.data(), static_cast<int>(n)) != 1) {
        // OpenSSL fails only when it cannot seed itself; ask the kernel directly then. The names
        // made from these bytes are never trusted to be unique (their users create with O_EXCL or
        // test for existence), so a failure of both leaves the zero bytes rather than crashing.
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::getrandom(raw.data() + got, n - got, 0);
            if (r > 0)
                got += static_cast<size_t>(r);
            else if (r < 0 && errno != EINTR)
                break;
        }
    }
    return hexEncode(raw);
}

} // namespace zelvipipe
