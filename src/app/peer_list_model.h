// The connected peers as a list model for the views, in the order the Bus reports them.
#pragma once

#include "zelvipipe/hello.h"

#include <QAbstractListModel>

#include <vector>

namespace zelvi {

class PeerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NodeIdRole = Qt::UserRole + 1,
        AliasRole,
        ModelRole,
        PlatformRole,
        IpRole,
        PortRole,
        RttTextRole,
        ConnectedRole, // Unix seconds
    };

    using QAbstractListModel::QAbstractListModel;

    // Rows of peers that stay in the same order are updated in place; any other change of the
    // order resets the model.
    void setPeers(const std::vector<zelvipipe::PeerInfo>& peers);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<zelvipipe::PeerInfo> peers_;
};

} // namespace zelvi
