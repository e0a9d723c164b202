/*
 * Gives OpenSSL a BIO whose reads and writes go straight to recv and send on a descriptor stored
 * in the BIO's data pointer. A call that would block or was interrupted sets the matching retry
 * flag, which tells OpenSSL a pause from a failure.
 */
#include "socket_bio.h"

#include <cerrno>
#include <climits>
#include <sys/socket.h>

namespace zelvipipe {

namespace {

int fdOf(BIO* b)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
}

bool retryable(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

int bioWrite(BIO* b, const char* data, int len)
{
    // A flag left from an earlier call would make a hard error look like one to retry.
    BIO_clear_retry_flags(b);
    ssize_t n = ::send(fdOf(b), data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && retryable(errno))
        BIO_set_retry_write(b);
    return static_cast<int>(n);
}

int bioRead(BIO* b, char* out, int len)
{
    BIO_clear_retry_flags(b);
    ssize_t n = ::recv(fdOf(b), out, static_cast<size_t>(len), 0);
    if (n < 0 && retryable(errno))
        BIO_set_retry_read(b);
    return static_cast<int>(n);
}

long bioCtrl(BIO*, int cmd, long, void*)
{
    // Flush must report success, since OpenSSL flushes the BIO during a handshake and takes 0 for
    // a failure.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* b)
{
    // OpenSSL refuses to read or write through a BIO that is not marked initialised.
    BIO_set_init(b, 1);
    return 1;
}

} // namespace

BIO_METHOD* newSourceSinkMethod(const char* name, int (*read)(BIO*, char*, int), int (*write)(BIO*, const char*, int))
{
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, name);
    BIO_meth_set_write(m, write);
    BIO_meth_set_read(m, read);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    return m;
}

BIO* newSocketBio(int fd)
{
    static BIO_METHOD* method = newSourceSinkMethod("zelvi socket", bioRead, bioWrite);
    BIO* b = BIO_new(method);
    if (b)
        BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return b;
}

} // namespace zelvipipe
