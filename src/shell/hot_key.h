// A global hot key: a key combination that reaches the application whichever window has the
// focus. Whether the desktop lets the program have one is known only once it answered, so
// `available` can change after construction; `activated` fires on the UI thread at each press.
#pragma once

#include <QObject>

namespace zelvi::shell {

class GlobalHotKey : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool available() const = 0;

signals:
    void activated();
    void availableChanged();
};

} // namespace zelvi::shell
