#include "app/effect.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace zelvi {

thread_local Effect* Effect::current_ = nullptr;

Effect::Effect(std::function<void()> body, QObject* parent)
    : QObject(parent)
    , body_(std::move(body))
{
    invalidate();
}

void Effect::noteRead(const QObject* sender, const QMetaMethod& signal)
{
    Effect* e = current_;
    if (!e || !sender || !signal.isValid())
        return;
    static const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot("invalidate()"));
    // Connecting twice to the same signal would run the effect once anyway; skipping the
    // duplicate keeps the connection list short for effects that read a value in a loop.
    const auto conn = QObject::connect(sender, signal, e, slot, Qt::UniqueConnection);
    if (conn)
        e->subscriptions_.push_back(conn);
}

void Effect::invalidate()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] { run(); }, Qt::QueuedConnection);
}

void Effect::run()
{
    scheduled_ = false;
    for (const auto& c : std::exchange(subscriptions_, {}))
        QObject::disconnect(c);
    Effect* outer = std::exchange(current_, this);
    ++runs_;
    body_();
    current_ = outer;
}

} // namespace zelvi
