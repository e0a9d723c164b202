// The transfer shown in the progress bar. A new record is made for every change and never
// modified after it is shown.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <string>

namespace zelvi {

struct activeProgress {
    Q_GADGET
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(int percent MEMBER Percent)
    Q_PROPERTY(int index MEMBER Index)
    Q_PROPERTY(int total MEMBER Total)
    Q_PROPERTY(bool outgoing MEMBER Outgoing)
    Q_PROPERTY(qint64 bytesDone MEMBER BytesDone)
    Q_PROPERTY(qint64 bytesTotal MEMBER BytesTotal)
    Q_PROPERTY(double bytesPerSecond MEMBER BytesPerSecond)
    Q_PROPERTY(qint64 secondsLeft MEMBER SecondsLeft)
    Q_PROPERTY(QString detail READ detail)

public:
    std::string Name; // base name of the file being transferred
    int Percent { 0 }; // 0 to 100
    int Index { 0 }; // 1-based number of the current file of a batch; 0 when not tracked
    int Total { 0 }; // files in the batch; 0 or 1 for a single file
    bool Outgoing { false };

    // What a person reads beside the bar: the bytes of the whole outgoing batch (of the one file
    // when receiving), the rate over about the last second and the time left at that rate.
    std::int64_t BytesDone { 0 };
    std::int64_t BytesTotal { 0 };
    double BytesPerSecond { 0 }; // 0 while not known yet
    std::int64_t SecondsLeft { -1 }; // -1 while not known
    std::string Detail; // "12.4 MB/s · 8 s left" in the user's language; "" while the rate is not known

    QString name() const { return QString::fromStdString(Name); }
    QString detail() const { return QString::fromStdString(Detail); }
};

} // namespace zelvi

Q_DECLARE_METATYPE(zelvi::activeProgress)
