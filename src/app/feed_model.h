// The recent feed as a list model for the views, newest first. A new entry at the head is an
// insertion of one row (and the removal of those that fell off the end); any other change resets.
#pragma once

#include "app/feed_item.h"

#include <QAbstractListModel>

#include <vector>

namespace zelvi {

class FeedModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        KindRole,
        DirectionRole,
        PeerAliasRole,
        TitleRole,
        TextRole,
        PathRole,
        SizeRole,
        SizeTextRole,
        AtRole,
        IsImageRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setItems(const std::vector<feedItem>& items);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<feedItem> items_;
};

} // namespace zelvi
