// `FeedRows`: the feed as the rows show it. Adds to each entry of the application's feed model
// the texts a row prints: the direction label ("From alpha"), and the meta line for pointer
// desktops ("To alpha · 2.0 MB · 5m ago") and for touch ("alpha · 2.0 MB · 5m ago"). They follow
// the language of `texts`, and the relative times are refreshed when the first of them would
// change (the next minute, hour or day), so an idle feed wakes nobody in between.
#pragma once

#include "ui/view_texts.h"

#include <QIdentityProxyModel>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace zelvi {

class FeedRows : public QIdentityProxyModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelvi::ViewTexts* texts READ texts WRITE setTexts NOTIFY textsChanged)

public:
    enum Role {
        DirectionTextRole = Qt::UserRole + 100,
        MetaRole,
        TouchMetaRole,
    };

    explicit FeedRows(QObject* parent = nullptr);

    ViewTexts* texts() const { return texts_; }
    void setTexts(ViewTexts* texts);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Unix seconds at which the first relative time shown would read differently; 0 for never.
    std::int64_t nextTimeChange(std::int64_t now) const;

signals:
    void textsChanged();

private:
    void refreshTexts();
    void scheduleRefresh();

    QPointer<ViewTexts> texts_;
    QMetaObject::Connection languageConnection_;
    QTimer clock_;
};

} // namespace zelvi
