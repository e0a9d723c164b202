// An OpenSSL BIO over a socket that writes with MSG_NOSIGNAL: a peer that has gone away makes a
// write fail with EPIPE instead of raising SIGPIPE, which would end the whole process.
#pragma once

#include <openssl/bio.h>

namespace zelvipipe {

// A BIO that reads and writes `fd` without owning it. Null when out of memory.
BIO* newSocketBio(int fd);

// A source/sink BIO method with these read and write functions, whose flush succeeds and which
// is ready once made; made once per call site and kept for the process's lifetime.
BIO_METHOD* newSourceSinkMethod(const char* name, int (*read)(BIO*, char*, int), int (*write)(BIO*, const char*, int));

} // namespace zelvipipe
