// Error values of the peer link: a message, an optional wrapped cause and a kind, so that callers
// can ask "is this, or does this wrap, a cancellation?" without looking at the wording.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zelvipipe {

// The few kinds of error that callers tell apart. Everything else is Other.
enum class ErrorKind {
    Other,
    Canceled,              // a cancellation token was cancelled
    DeadlineExceeded,      // a token's deadline or an I/O deadline passed
    ClosedConnection,      // an operation on a connection or session that has been closed
    EndOfStream,           // the stream ended cleanly before the first byte of a read
    UnexpectedEndOfStream, // the stream ended in the middle of a fixed-size read
};

class Error {
public:
    // A plain error of the given kind.
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);

    // An error whose message already contains the cause's text; the cause stays recognisable.
    static Error wrap(std::string message, Error cause);

    // "what: strerror(errnum)", kind derived from errnum where one fits (ECONNRESET, EPIPE...).
    static Error fromErrno(std::string_view what, int errnum);

    const std::string& message() const { return impl_->message; }
    ErrorKind kind() const { return impl_->kind; }
    int sysErrno() const { return impl_->errnum; }
    const Error* cause() const { return impl_->cause.get(); }

    // True when this error or any error it wraps is of the kind.
    bool is(ErrorKind kind) const;
    // True when this error or any error it wraps is the very value `other` (identity, not text).
    bool is(const Error& other) const;
    bool sameAs(const Error& other) const { return impl_ == other.impl_; }

private:
    struct Impl {
        std::string message;
        ErrorKind kind { ErrorKind::Other };
        int errnum { 0 };
        std::shared_ptr<const Error> cause;
    };
    explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// The standard values of the distinguished kinds. Each call returns the same value.
const Error& errCanceled();
const Error& errDeadlineExceeded();
const Error& errIOTimeout(); // a connection's read or write deadline passed; kind DeadlineExceeded
const Error& errClosed();
const Error& errEndOfStream();
const Error& errUnexpectedEndOfStream();

} // namespace zelvipipe
