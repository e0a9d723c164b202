// Counts the system's wakes from sleep: logind's PrepareForSleep(false) on the system bus. Only
// signals sent by the owner of org.freedesktop.login1 count.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>

namespace zelvi::shell {

class LogindWake final : public QObject {
    Q_OBJECT
public:
    // An unconnected bus leaves the count at 0.
    explicit LogindWake(const QDBusConnection& systemBus, QObject* parent = nullptr);
    std::int64_t count() const { return count_; }

signals:
    void woke();

private:
    Q_SLOT void onPrepareForSleep(bool sleeping);
    std::int64_t count_ { 0 };
};

} // namespace zelvi::shell
