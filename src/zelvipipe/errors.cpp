/*
 * Builds error values as shared immutable records and answers questions about them by walking from
 * an error down its chain of causes. Copies of an Error share one record, and identity is decided
 * by that record, not by the text. The standard values at the end are therefore function-local
 * statics, which hand out the same record on each call.
 */
#include "errors.h"

#include <cerrno>
#include <cstring>

namespace zelvipipe {

Error::Error(std::string message, ErrorKind kind)
    : impl_(std::make_shared<const Impl>(Impl { std::move(message), kind, 0, nullptr }))
{
}

// The wrapper itself gets kind Other and errno 0: wrapping errCanceled() gives kind() Other, yet
// is(ErrorKind::Canceled) is true because the walk reaches the cause.
Error Error::wrap(std::string message, Error cause)
{
    return Error(std::make_shared<const Impl>(
        Impl { std::move(message), ErrorKind::Other, 0, std::make_shared<const Error>(std::move(cause)) }));
}

Error Error::fromErrno(std::string_view what, int errnum)
{
    ErrorKind kind = ErrorKind::Other;
    switch (errnum) {
    case ETIMEDOUT:
        kind = ErrorKind::DeadlineExceeded;
        break;
    default:
        break;
    }
    std::string text(what);
    if (!text.empty())
        text += ": ";
    text += std::strerror(errnum);
    return Error(std::make_shared<const Impl>(Impl { std::move(text), kind, errnum, nullptr }));
}

bool Error::is(ErrorKind k) const
{
    for (const Error* e = this; e != nullptr; e = e->cause())
        if (e->kind() == k)
            return true;
    return false;
}

bool Error::is(const Error& other) const
{
    for (const Error* e = this; e != nullptr; e = e->cause())
        if (e->sameAs(other))
            return true;
    return false;
}

const Error& errCanceled()
{
    static const Error e("operation canceled", ErrorKind::Canceled);
    return e;
}

const Error& errDeadlineExceeded()
{
    static const Error e("deadline exceeded", ErrorKind::DeadlineExceeded);
    return e;
}

// Shares its kind with errDeadlineExceeded() but not its record, so only the identity form of is()
// tells the two apart.
const Error& errIOTimeout()
{
    static const Error e("i/o timeout", ErrorKind::DeadlineExceeded);
    return e;
}

const Error& errClosed()
{
    static const Error e("use of closed connection", ErrorKind::ClosedConnection);
    return e;
}

const Error& errEndOfStream()
{
    static const Error e("end of stream", ErrorKind::EndOfStream);
    return e;
}

const Error& errUnexpectedEndOfStream()
{
    static const Error e("unexpected end of stream", ErrorKind::UnexpectedEndOfStream);
    return e;
}

} // namespace zelvipipe
