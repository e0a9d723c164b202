// The toast queue: short messages the views show over the window. At most kMaxToasts are shown
// at once (a new one pushes out the oldest), and each leaves by itself after its type's time on
// the shell's timers. The views only render the model.
#pragma once

#include "shell/timers.h"

#include <QAbstractListModel>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace zelvi {

enum class ToastType { Info, Success, Warning, Error };

struct Toast {
    std::uint64_t ID { 0 };
    ToastType Type { ToastType::Info };
    std::string Title;
    std::string Description;
};

class Toaster final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kMaxToasts = 4;
    static constexpr std::chrono::milliseconds kShortLife { 4000 }; // info and success
    static constexpr std::chrono::milliseconds kLongLife { 6000 }; // warnings and errors

    enum Role { IdRole = Qt::UserRole + 1, TypeRole, TitleRole, DescriptionRole };

    Toaster(shell::Timers& timers, QObject* parent = nullptr);

    // Shows a toast; returns its id.
    std::uint64_t show(ToastType type, std::string title, std::string description = {});
    Q_INVOKABLE void dismiss(quint64 id);

    const std::deque<Toast>& toasts() const { return toasts_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void removeRow(int row);

    shell::Timers& timers_;
    std::deque<Toast> toasts_;
    std::uint64_t nextId_ { 1 };
};

// "info", "success", "warning" or "error".
const char* toastTypeName(ToastType t);

} // namespace zelvi
