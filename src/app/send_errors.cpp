/*
 * Turns the optional error of a send into one short message for the user. The checks run in order
 * and the first match wins, so a Canceled error whose text also says "timeout" still reads as
 * canceled.
 */
#include "app/send_errors.h"

#include "locales/messages.h"
#include "zelvipipe/text.h"

namespace zelvi {

std::string friendlySendError(const CatalogScope& scope, const std::optional<zelvipipe::Error>& error)
{
    using zelvipipe::ErrorKind;
    if (!error)
        return {};
    if (error->is(ErrorKind::Canceled))
        return ErrCanceled(scope);
    if (error->is(ErrorKind::DeadlineExceeded))
        return ErrTimeout(scope);
    // Lowered once, so the lowercase phrases below match whatever the message's capitals.
    const std::string text = zelvipipe::asciiLower(error->message());
    // A receiver with receiving off answers every stream with this acknowledgement error.
    if (text.find("auto-receive paused") != std::string::npos)
        return ErrPeerPaused(scope);
    if (text.find("no connected peers") != std::string::npos)
        return ErrNoPeer(scope);
    if (text.find("deadline") != std::string::npos || text.find("timeout") != std::string::npos)
        return ErrTimeout(scope);
    return ErrFailed(scope);
}

} // namespace zelvi
