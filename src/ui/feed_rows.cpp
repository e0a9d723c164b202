/*
 * Builds a row's display texts from the source model's raw fields each time a view reads them; no
 * text is cached. A language change or the single-shot clock announces the three text roles as
 * changed, which makes views read them again. The clock is armed for the earliest change among the
 * rows, and is set anew after it fires, when rows come or go, on a reset and when the texts object
 * is replaced.
 */
#include "ui/feed_rows.h"

#include "app/feed_model.h"
#include "app/formatting.h"
#include "locales/messages.h"

#include <chrono>
#include <limits>

namespace zelvi {

namespace {

std::string source(const QModelIndex& index, int role)
{
    return index.data(role).toString().toStdString();
}

// Skips empty parts, so a missing size leaves no doubled separator.
std::string joinParts(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const auto& part : parts) {
        if (part.empty())
            continue;
        if (!out.empty())
            out += " · ";
        out += part;
    }
    return out;
}

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

FeedRows::FeedRows(QObject* parent)
    : QIdentityProxyModel(parent)
{
    clock_.setSingleShot(true);
    // Relative times move by minutes at the finest, so whole-second accuracy is enough. Should the
    // timeout come before the turn, scheduleRefresh() arms the clock for the same moment again.
    clock_.setTimerType(Qt::VeryCoarseTimer);
    connect(&clock_, &QTimer::timeout, this, [this] {
        refreshTexts();
        scheduleRefresh();
    });
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(this, signal, this, &FeedRows::scheduleRefresh);
    connect(this, &QAbstractItemModel::modelReset, this, &FeedRows::scheduleRefresh);
}

void FeedRows::setTexts(ViewTexts* texts)
{
    if (texts == texts_)
        return;
    // The previous texts object may live on, and its language changes must no longer refresh this
    // model.
    disconnect(languageConnection_);
    texts_ = texts;
    if (texts_)
        languageConnection_ = connect(texts_, &ViewTexts::languageChanged, this, &FeedRows::refreshTexts);
    refreshTexts();
    scheduleRefresh();
    emit textsChanged();
}

QVariant FeedRows::data(const QModelIndex& index, int role) const
{
    // Roles below the added ones belong to the source model, so its own roles have to stay under
    // DirectionTextRole.
    if (role < DirectionTextRole)
        return QIdentityProxyModel::data(index, role);
    if (!texts_ || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QModelIndex src = mapToSource(index);
    const CatalogScope& scope = texts_->scope();
    const std::string alias = source(src, FeedModel::PeerAliasRole);
    // Any direction other than "out" reads as incoming.
    const std::string direction
        = source(src, FeedModel::DirectionRole) == "out" ? DirOut(scope, alias) : DirIn(scope, alias);
    if (role == DirectionTextRole)
        return QString::fromStdString(direction);
    const std::string size = source(src, FeedModel::SizeTextRole);
    const std::string time = formatRelativeTime(scope, src.data(FeedModel::AtRole).toLongLong());
    switch (role) {
    case MetaRole:
        return QString::fromStdString(joinParts({ direction, size, time }));
    case TouchMetaRole:
        return QString::fromStdString(joinParts({ alias, size, time }));
    default:
        return {};
    }
}

QHash<int, QByteArray> FeedRows::roleNames() const
{
    auto names = QIdentityProxyModel::roleNames();
    names.insert(DirectionTextRole, "directionText");
    names.insert(MetaRole, "meta");
    names.insert(TouchMetaRole, "touchMeta");
    return names;
}

void FeedRows::refreshTexts()
{
    // An empty model has no last row to name in the range.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), { DirectionTextRole, MetaRole, TouchMetaRole });
}

// Works out, for each row, the moment its elapsed time enters the next minute or hour, and keeps
// the smallest. An entry at 1000 seen at 1130 is 130 s old: 130 / 60 + 1 = 3, so it changes at
// 1000 + 180 = 1180. Rows without a positive time are passed over.
std::int64_t FeedRows::nextTimeChange(std::int64_t now) const
{
    constexpr std::int64_t kMinute = 60;
    constexpr std::int64_t kHour = 3600;
    constexpr std::int64_t kDay = 86400;
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (int row = 0; row < rowCount(); ++row) {
        const std::int64_t at = mapToSource(index(row, 0)).data(FeedModel::AtRole).toLongLong();
        if (at <= 0)
            continue;
        const std::int64_t elapsed = now - at;
        std::int64_t change = 0;
        // A time ahead of the clock gives a negative elapsed value and lands here too, changing 60
        // s after its own time.
        if (elapsed < kMinute)
            change = at + kMinute;
        else if (elapsed < kHour)
            change = at + (elapsed / kMinute + 1) * kMinute;
        else if (elapsed < kDay)
            change = at + (elapsed / kHour + 1) * kHour;
        else
            continue; // a date, which stays as it is
        next = std::min(next, change);
    }
    return next == std::numeric_limits<std::int64_t>::max() ? 0 : next;
}

// Starting a running clock replaces its earlier deadline. The next change is at least one second
// after now, so the delay is never below 1250 ms.
void FeedRows::scheduleRefresh()
{
    const std::int64_t now = nowSeconds();
    const std::int64_t next = nextTimeChange(now);
    if (next == 0) {
        clock_.stop();
        return;
    }
    // A little after the second turns, so that the texts read the new value.
    clock_.start(std::chrono::milliseconds((next - now) * 1000 + 250));
}

} // namespace zelvi
