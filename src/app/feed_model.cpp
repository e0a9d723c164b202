/*
 * Turns a whole new feed list into a few row changes where it can, and answers the views from its
 * own copy. setItems is the one writer of items_; rowCount, data and the row numbers told to the
 * views all rest on that vector. Each change therefore sits between its begin and end calls.
 */
#include "app/feed_model.h"

#include "app/formatting.h"
#include "app/image_kind.h"

#include <algorithm>

namespace zelvi {

// The size test must precede std::equal, which reads items.size() - 1 entries of items_ and could
// otherwise run past its end. A list of one entry counts as a prepend, with nothing left to
// compare.
void FeedModel::setItems(const std::vector<feedItem>& items)
{
    // A prepend: the new list is one new entry followed by a prefix of the old list.
    const bool prepended = !items.empty() && items.size() <= items_.size() + 1
        && std::equal(items.begin() + 1, items.end(), items_.begin());
    if (!prepended) {
        beginResetModel();
        items_ = items;
        endResetModel();
        return;
    }
    const size_t kept = items.size() - 1;
    if (kept < items_.size()) {
        // The removal is finished before the insertion begins, so both use row numbers of the list
        // as it then stands. Old A B C and new D A B give kept 2: row 2 goes, then D enters at row
        // 0.
        beginRemoveRows({}, static_cast<int>(kept), static_cast<int>(items_.size()) - 1);
        items_.resize(kept);
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    items_.insert(items_.begin(), items.front());
    endInsertRows();
}

int FeedModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant FeedModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const feedItem& it = items_[static_cast<size_t>(index.row())];
    switch (role) {
    case ItemIdRole:
        return QString::fromStdString(it.ID);
    case KindRole:
        return QString::fromStdString(it.Kind);
    case DirectionRole:
        return QString::fromStdString(it.Direction);
    case PeerAliasRole:
        return QString::fromStdString(it.PeerAlias);
    case Qt::DisplayRole:
    case TitleRole:
        return QString::fromStdString(it.Title);
    case TextRole:
        return QString::fromStdString(it.Text);
    case PathRole:
        return QString::fromStdString(it.Path);
    case SizeRole:
        return QVariant::fromValue<qint64>(it.Size);
    case SizeTextRole:
        // An entry without a size shows no text rather than "0 B".
        return QString::fromStdString(it.Size > 0 ? formatSize(it.Size) : std::string());
    case AtRole:
        return QVariant::fromValue<qint64>(it.At);
    case IsImageRole:
        return isImageFeedItem(it);
    default:
        return {};
    }
}

QHash<int, QByteArray> FeedModel::roleNames() const
{
    return { { ItemIdRole, "itemId" }, { KindRole, "kind" }, { DirectionRole, "direction" },
        { PeerAliasRole, "peerAlias" }, { TitleRole, "title" }, { TextRole, "text" }, { PathRole, "path" },
        { SizeRole, "size" }, { SizeTextRole, "sizeText" }, { AtRole, "at" }, { IsImageRole, "isImage" } };
}

} // namespace zelvi
