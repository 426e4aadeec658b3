#pragma once

#include "screens/dashboard_presenter.h"
#include "services/catalogue_records.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>

#include <optional>

namespace norvane {

// The shared frame of the dashboard's list models: a count for the views and a whole
// replacement of the rows, which is how every list arrives.
class DashboardListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : size();
    }

signals:
    void countChanged();

protected:
    virtual int size() const = 0;
    // Runs `replace` between a model reset's begin and end; tells the count when it changed.
    template <typename Replace>
    void replaceRows(Replace replace) {
        const int before = size();
        beginResetModel();
        replace();
        endResetModel();
        if (before != size()) emit countChanged();
    }
};

// The account's products as the dashboard's cards show them, in the service's order. A card is
// drawn when first asked for (a list shows a few of thousands). A change of the connection fields touches only the rows
// whose card it changes, and only the roles that changed; a run of neighbouring rows whose
// buttons alone turn on or off is told in one signal.
class ProductListModel : public DashboardListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the dashboard")

public:
    enum Role {
        ProductIdRole = Qt::UserRole + 1,  // what the actions take
        TitleRole,
        BadgeTextRole,
        BadgeColorRole,
        ServerLineRole,
        ChipsRole,  // list of {text, highlighted, textColor, fillColor, borderColor}
        ExpiryVisibleRole,
        ExpiryTextRole,
        DaysVisibleRole,
        DaysTextRole,
        DaysColorRole,
        ConnectVisibleRole,
        ConnectLabelRole,
        ConnectStopsRole,
        ConnectColorRole,
        ConnectEnabledRole,
        ConnectActionRole,  // "connect", "pickServer" or "disconnect"
        RenewalVisibleRole,
        BorderColorRole,
        AccessibleNameRole,  // the card's texts in reading order
    };

    using DashboardListModel::DashboardListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setProducts(const QList<Product>& products);
    void setConnection(const ConnectionFields& fields);
    const QList<Product>& products() const { return products_; }
    // The product with `productId`, if it is in the list.
    std::optional<Product> product(qint64 productId) const;
    // One card as drawn now.
    const ProductCardView& card(int row) const;

protected:
    int size() const override;

private:
    QList<Product> products_;
    mutable QList<std::optional<ProductCardView>> cards_;  // as drawn for fields_, by row
    ConnectionFields fields_;
};

// The plans the plans sheet offers, in the service's order ("pair" and records that cannot be
// drawn are left out).
class PlanListModel : public DashboardListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the dashboard")

public:
    enum Role {
        PlanKeyRole = Qt::UserRole + 1,
        BadgeTextRole,
        AccentColorRole,
        PriceTextRole,
        LabelRole,
        TrialVisibleRole,
        ButtonTextRole,
    };

    using DashboardListModel::DashboardListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setPlans(const QList<Plan>& plans);
    const QList<PlanCardView>& cards() const { return cards_; }

protected:
    int size() const override;

private:
    QList<PlanCardView> cards_;
};

// The service's server list: names for the connected server's key.
class ServerListModel : public DashboardListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the dashboard")

public:
    enum Role { KeyRole = Qt::UserRole + 1, NameRole };

    using DashboardListModel::DashboardListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setServers(const QList<ServerListEntry>& servers);
    const QList<ServerListEntry>& entries() const { return entries_; }

protected:
    int size() const override;

private:
    QList<ServerListEntry> entries_;
};

// The server picker's entries for one product.
class ServerPickerModel : public DashboardListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the dashboard")

public:
    enum Role {
        ServerKeyRole = Qt::UserRole + 1,
        NameRole,
        SubtitleRole,
        IconColorRole,
        SubtitleColorRole,
    };

    using DashboardListModel::DashboardListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setServers(const QList<ServerChoice>& servers);

protected:
    int size() const override;

private:
    QList<ServerPickerEntry> entries_;
};

}  // namespace norvane
