/*
 * Holds the toasts as a flat Qt list model. show() appends a row and starts its timer; the timer,
 * a view's dismiss() and the limit on rows all end in removeRow(). Timers and views name a toast
 * by id, because rows shift as older toasts leave. Each change of the deque sits between the
 * model's begin and end calls, which keep attached views in step.
 */
#include "app/toaster.h"

#include <algorithm>

namespace zelvi {

const char* toastTypeName(ToastType t)
{
    switch (t) {
    case ToastType::Info:
        return "info";
    case ToastType::Success:
        return "success";
    case ToastType::Warning:
        return "warning";
    case ToastType::Error:
        return "error";
    }
    // Reached only by a value outside the enumerators.
    return "info";
}

Toaster::Toaster(shell::Timers& timers, QObject* parent)
    : QAbstractListModel(parent)
    , timers_(timers)
{
}

std::uint64_t Toaster::show(ToastType type, std::string title, std::string description)
{
    if (static_cast<int>(toasts_.size()) >= kMaxToasts)
        removeRow(0);
    const std::uint64_t id = nextId_++;
    const int row = static_cast<int>(toasts_.size());
    beginInsertRows({}, row, row);
    toasts_.push_back(Toast { id, type, std::move(title), std::move(description) });
    endInsertRows();
    const auto life = type == ToastType::Warning || type == ToastType::Error ? kLongLife : kShortLife;
    // The timer is not stopped when its toast leaves early. Ids are not reused, so the late
    // dismiss() finds nothing and does nothing.
    timers_.runLater(life, this, [this, id] { dismiss(id); });
    return id;
}

void Toaster::dismiss(quint64 id)
{
    auto it = std::find_if(toasts_.begin(), toasts_.end(), [id](const Toast& t) { return t.ID == id; });
    if (it != toasts_.end())
        removeRow(static_cast<int>(it - toasts_.begin()));
}

void Toaster::removeRow(int row)
{
    beginRemoveRows({}, row, row);
    toasts_.erase(toasts_.begin() + row);
    endRemoveRows();
}

int Toaster::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a toast, and toasts have no children.
    return parent.isValid() ? 0 : static_cast<int>(toasts_.size());
}

QVariant Toaster::data(const QModelIndex& index, int role) const
{
    // An index that no longer fits the model gives an empty value instead of reading past the
    // deque.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Toast& t = toasts_[static_cast<size_t>(index.row())];
    switch (role) {
    case IdRole:
        return QVariant::fromValue<quint64>(t.ID);
    case TypeRole:
        return QString::fromLatin1(toastTypeName(t.Type));
    case Qt::DisplayRole:
    case TitleRole:
        return QString::fromStdString(t.Title);
    case DescriptionRole:
        return QString::fromStdString(t.Description);
    default:
        return {};
    }
}

QHash<int, QByteArray> Toaster::roleNames() const
{
    return { { IdRole, "toastId" }, { TypeRole, "type" }, { TitleRole, "title" }, { DescriptionRole, "description" } };
}

} // namespace zelvi
