// Network changes from the kernel: address and link notifications on a netlink socket, settled
// for kSettle after the last one, so that one change of address gives one report.
#pragma once

#include "zelvipipe/unique_fd.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <memory>

namespace zelvi::shell {

class NetlinkWatch final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSettle { 400 };

    // Watches the network namespace of the calling thread. Without a netlink socket nothing is
    // ever reported.
    explicit NetlinkWatch(QObject* parent = nullptr);
    bool watching() const { return notifier_ != nullptr; }

signals:
    // online: the device has a LAN address; metered is never known here.
    void changed(bool online, bool metered);

private:
    void drain();

    zelvipipe::UniqueFd fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer settle_;
};

} // namespace zelvi::shell
