// Effects: a function that runs once soon after it is registered and again whenever a value it
// read announces a change. A getter of a reactive value calls noteRead with the value's change
// signal; reads outside a running effect subscribe nothing, so code that only peeks uses the
// same getters or the fields directly. Several changes before the next turn of the event loop
// give one run. UI thread only.
#pragma once

#include <QMetaMethod>
#include <QObject>

#include <functional>
#include <vector>

namespace zelvi {

class Effect final : public QObject {
    Q_OBJECT
public:
    // Schedules the first run; `parent` owns the effect.
    Effect(std::function<void()> body, QObject* parent);

    // Records, for the effect running on this thread (if any), that it read a value whose change
    // `signal` of `sender` announces.
    static void noteRead(const QObject* sender, const QMetaMethod& signal);
    template <typename Signal> static void noteRead(const QObject* sender, Signal signal)
    {
        if (current_)
            noteRead(sender, QMetaMethod::fromSignal(signal));
    }

    int runs() const { return runs_; }

private:
    Q_SLOT void invalidate();
    void run();

    std::function<void()> body_;
    std::vector<QMetaObject::Connection> subscriptions_;
    bool scheduled_ { false };
    int runs_ { 0 };
    static thread_local Effect* current_;
};

} // namespace zelvi
