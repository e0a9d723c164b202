/*
 * Keeps a copy of the last peer list and turns each new one into the smallest change it can report
 * to the views. When the held peers are still the first rows of the new list, setPeers signals the
 * rows whose shown fields differ and then appends the rest; otherwise it resets. The views read
 * the copy through data, under the role names given to QML.
 */
#include "app/peer_list_model.h"

#include "app/formatting.h"

#include <algorithm>

namespace zelvi {

namespace {

bool sameShown(const zelvipipe::PeerInfo& a, const zelvipipe::PeerInfo& b)
{
    // The ID is left out because setPeers has already matched it row by row. A field newly shown
    // by data must be added here, or its changes would not reach the views.
    return a.Alias == b.Alias && a.Model == b.Model && a.Platform == b.Platform && a.IP == b.IP
        && a.ListenPort == b.ListenPort && a.RTT == b.RTT && a.Connected == b.Connected;
}

} // namespace

void PeerListModel::setPeers(const std::vector<zelvipipe::PeerInfo>& peers)
{
    // Held A, B against new A, B, C passes; B, A or just A does not. The size test comes first
    // because std::equal reads as many new peers as are held.
    const bool sameOrder = peers.size() >= peers_.size()
        && std::equal(
            peers_.begin(), peers_.end(), peers.begin(), [](const auto& a, const auto& b) { return a.ID == b.ID; });
    if (!sameOrder) {
        beginResetModel();
        peers_ = peers;
        endResetModel();
        return;
    }
    for (size_t i = 0; i < peers_.size(); ++i) {
        if (!sameShown(peers_[i], peers[i])) {
            peers_[i] = peers[i];
            const QModelIndex ix = index(static_cast<int>(i));
            emit dataChanged(ix, ix);
        }
    }
    if (peers.size() > peers_.size()) {
        // The last row is inclusive: 2 held and 5 new peers insert rows 2 to 4.
        beginInsertRows({}, static_cast<int>(peers_.size()), static_cast<int>(peers.size()) - 1);
        peers_.insert(peers_.end(), peers.begin() + static_cast<std::ptrdiff_t>(peers_.size()), peers.end());
        endInsertRows();
    }
}

int PeerListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(peers_.size());
}

QVariant PeerListModel::data(const QModelIndex& index, int role) const
{
    // Turns away indexes of other models, rows out of range and child indexes, so the vector
    // access below stays in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto& p = peers_[static_cast<size_t>(index.row())];
    switch (role) {
    case NodeIdRole:
        return QString::fromStdString(p.ID.Hex());
    case Qt::DisplayRole:
    case AliasRole:
        return QString::fromStdString(p.Alias);
    case ModelRole:
        return QString::fromStdString(p.Model);
    case PlatformRole:
        return QString::fromStdString(p.Platform);
    case IpRole:
        return QString::fromStdString(p.IP);
    case PortRole:
        return QVariant::fromValue<qint64>(p.ListenPort);
    case RttTextRole:
        return QString::fromStdString(formatRTT(p.RTT));
    case ConnectedRole:
        return QVariant::fromValue<qint64>(
            std::chrono::duration_cast<std::chrono::seconds>(p.Connected.time_since_epoch()).count());
    default:
        return {};
    }
}

QHash<int, QByteArray> PeerListModel::roleNames() const
{
    return { { NodeIdRole, "nodeId" }, { AliasRole, "alias" }, { ModelRole, "model" }, { PlatformRole, "platform" },
        { IpRole, "ip" }, { PortRole, "listenPort" }, { RttTextRole, "rttText" }, { ConnectedRole, "connectedAt" } };
}

} // namespace zelvi
