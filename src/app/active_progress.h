// The transfer shown in the progress bar. A new record is made for every change and never
// modified after it is shown.
#pragma once

#include <QMetaType>
#include <QString>

#include <string>

namespace zelvi {

struct activeProgress {
    Q_GADGET
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(int percent MEMBER Percent)
    Q_PROPERTY(int index MEMBER Index)
    Q_PROPERTY(int total MEMBER Total)
    Q_PROPERTY(bool outgoing MEMBER Outgoing)

public:
    std::string Name; // base name of the file being transferred
    int Percent { 0 }; // 0 to 100
    int Index { 0 }; // 1-based number of the current file of a batch; 0 when not tracked
    int Total { 0 }; // files in the batch; 0 or 1 for a single file
    bool Outgoing { false };

    QString name() const { return QString::fromStdString(Name); }
};

} // namespace zelvi

Q_DECLARE_METATYPE(zelvi::activeProgress)
