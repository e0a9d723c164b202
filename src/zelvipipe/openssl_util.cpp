#include "openssl_util.h"

#include <openssl/err.h>

namespace zelvipipe {

std::string opensslErrorText(std::string_view what)
{
    std::string out(what);
    bool first = true;
    while (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        out += first ? ": " : "; ";
        const char* reason = ERR_reason_error_string(code);
        out += reason ? reason : buf;
        first = false;
    }
    return out;
}

Error opensslError(std::string_view what) { return Error(opensslErrorText(what)); }

} // namespace zelvipipe
