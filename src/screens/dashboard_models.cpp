/*
 * Turns the dashboard's records into rows for the views. ProductListModel keeps the products and a
 * per-row cache of drawn cards, which card() fills on first read. setConnection refreshes that
 * cache by comparing each row's connection key before and after the change, then emits as few
 * dataChanged signals as it can. The plan, server-list and picker models hold ready rows that each
 * setter replaces whole through replaceRows. All drawing is done by the presenter functions; this
 * file only maps card fields to roles.
 */
#include "screens/dashboard_models.h"

#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace norvane {
namespace {

// Connect breaks out to the shared return below, which also answers for any value the switch does
// not name.
QString actionName(ConnectAction action) {
    switch (action) {
        case ConnectAction::Disconnect:
            return QStringLiteral("disconnect");
        case ConnectAction::PickServer:
            return QStringLiteral("pickServer");
        case ConnectAction::Connect:
            break;
    }
    return QStringLiteral("connect");
}

// Each chip becomes a map whose keys are the names the views read from ChipsRole; the chips keep
// their order.
QVariantList chipList(const QList<ChipView>& chips) {
    QVariantList list;
    for (const ChipView& chip : chips) {
        list.append(QVariantMap{{"text", chip.text},
                                {"highlighted", chip.highlighted},
                                {"textColor", chip.textColor},
                                {"fillColor", chip.fillColor},
                                {"borderColor", chip.borderColor}});
    }
    return list;
}

// The roles of a card that the connection fields can change, where `before` and `after` differ.
QList<int> changedRoles(const ProductCardView& before, const ProductCardView& after) {
    using R = ProductListModel::Role;
    // Only roles drawn from the connection key are compared, since title, badge, expiry and days
    // do not depend on it.
    QList<int> roles;
    if (before.chips != after.chips) roles.append(R::ChipsRole);
    if (before.connectLabel != after.connectLabel) roles.append(R::ConnectLabelRole);
    if (before.connectStops != after.connectStops) roles.append(R::ConnectStopsRole);
    if (before.connectColor != after.connectColor) roles.append(R::ConnectColorRole);
    if (before.connectEnabled != after.connectEnabled) roles.append(R::ConnectEnabledRole);
    if (before.connectAction != after.connectAction) roles.append(R::ConnectActionRole);
    if (before.borderColor != after.borderColor) roles.append(R::BorderColorRole);
    return roles;
}

}  // namespace

// --- Products ----------------------------------------------------------------------------------

int ProductListModel::size() const { return int(products_.size()); }

// Draws the card on first request and keeps it in cards_, which is mutable so that const data()
// can fill it. `row` must be a valid row. The cache holds only while the card was drawn for the
// current fields_, which setProducts and setConnection keep true.
const ProductCardView& ProductListModel::card(int row) const {
    std::optional<ProductCardView>& card = cards_[row];
    if (!card) card = presenter::productCard(products_.at(row), fields_);
    return *card;
}

// Linear search in list order: the first product with that id wins, and a product without an id
// never matches.
std::optional<Product> ProductListModel::product(qint64 productId) const {
    for (const Product& product : products_) {
        if (product.id == productId) return product;
    }
    return std::nullopt;
}

QVariant ProductListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    // The id is read from the record directly, so asking for it never draws a card; a product
    // without an id gives an empty QVariant.
    if (role == ProductIdRole) {
        const std::optional<qint64>& id = products_.at(index.row()).id;
        return id ? QVariant(*id) : QVariant();
    }
    const ProductCardView& card = this->card(index.row());
    switch (role) {
        case TitleRole:
            return card.title;
        case BadgeTextRole:
            return card.badgeText;
        case BadgeColorRole:
            return card.badgeColor;
        case ServerLineRole:
            return card.serverLine;
        case ChipsRole:
            return chipList(card.chips);
        case ExpiryVisibleRole:
            return card.expiryVisible;
        case ExpiryTextRole:
            return card.expiryText;
        case DaysVisibleRole:
            return card.daysVisible;
        case DaysTextRole:
            return card.daysText;
        case DaysColorRole:
            return card.daysColor;
        case ConnectVisibleRole:
            return card.connectVisible;
        case ConnectLabelRole:
            return card.connectLabel;
        case ConnectStopsRole:
            return card.connectStops;
        case ConnectColorRole:
            return card.connectColor;
        case ConnectEnabledRole:
            return card.connectEnabled;
        case ConnectActionRole:
            return actionName(card.connectAction);
        case RenewalVisibleRole:
            return card.renewalVisible;
        case BorderColorRole:
            return card.borderColor;
        case AccessibleNameRole:
            return card.accessibleName;
        default:
            return {};
    }
}

QHash<int, QByteArray> ProductListModel::roleNames() const {
    return {{ProductIdRole, "productId"},
            {TitleRole, "title"},
            {BadgeTextRole, "badgeText"},
            {BadgeColorRole, "badgeColor"},
            {ServerLineRole, "serverLine"},
            {ChipsRole, "chips"},
            {ExpiryVisibleRole, "expiryVisible"},
            {ExpiryTextRole, "expiryText"},
            {DaysVisibleRole, "daysVisible"},
            {DaysTextRole, "daysText"},
            {DaysColorRole, "daysColor"},
            {ConnectVisibleRole, "connectVisible"},
            {ConnectLabelRole, "connectLabel"},
            {ConnectStopsRole, "connectStops"},
            {ConnectColorRole, "connectColor"},
            {ConnectEnabledRole, "connectEnabled"},
            {ConnectActionRole, "connectAction"},
            {RenewalVisibleRole, "renewalVisible"},
            {BorderColorRole, "borderColor"},
            {AccessibleNameRole, "accessibleName"}};
}

// Every cache slot starts empty, so each row is drawn anew from fields_ on its first read; the
// reset tells views that all rows changed.
void ProductListModel::setProducts(const QList<Product>& products) {
    replaceRows([&] {
        products_ = products;
        cards_ = QList<std::optional<ProductCardView>>(products_.size());
    });
}

void ProductListModel::setConnection(const ConnectionFields& fields) {
    // Equal fields change no card, so no signal is sent.
    if (fields_ == fields) return;
    // `before` keeps the old fields to compute each row's previous key; fields_ already holds the
    // new ones, which later lazy draws use.
    const ConnectionFields before = std::exchange(fields_, fields);
    // The start of the current run of rows whose only change is the button's enabled state.
    int runStart = -1;
    // Closes the open run at row end-1 with one signal for ConnectEnabledRole, and does nothing if
    // no run is open. Example: rows 2, 3 and 4 flip only their enabled state and row 5 is
    // unchanged, so reaching row 5 sends one signal for rows 2 to 4.
    const auto endRun = [&](int end) {
        if (runStart < 0) return;
        emit dataChanged(index(runStart), index(end - 1), {ConnectEnabledRole});
        runStart = -1;
    };
    for (int i = 0; i < products_.size(); ++i) {
        const Product& product = products_.at(i);
        std::optional<ProductCardView>& card = cards_[i];
        const CardConnectionKey was = presenter::cardConnectionKey(product.id, before);
        const CardConnectionKey now = presenter::cardConnectionKey(product.id, fields_);
        // An unchanged row breaks any run, since a run must cover neighbouring rows only.
        if (was == now) {
            endRun(i);
            continue;
        }
        // Copies the old key with just the enabled flag taken from the new one; if that equals the
        // new key, enabled is the only difference.
        CardConnectionKey enabledOnly = was;
        enabledOnly.enabled = now.enabled;
        if (enabledOnly == now) {
            // A cached card is patched in place; an undrawn one stays empty and will be drawn from
            // fields_ when first read.
            if (card) card->connectEnabled = now.enabled;
            if (runStart < 0) runStart = i;
            continue;
        }
        // Any other change closes the run first, so that run's signal goes out before this row's.
        endRun(i);
        // An undrawn card is drawn from the old key only to compare against; the new card is
        // cached either way.
        const ProductCardView drawnBefore = card ? *card : presenter::productCard(product, was);
        card = presenter::productCard(product, now);
        const QList<int> roles = changedRoles(drawnBefore, *card);
        // Only roles that differ are sent. A key change that leaves every compared field alike
        // sends nothing, for example a different highlighted server on a card with fewer than two
        // servers and so no chips.
        if (!roles.isEmpty()) emit dataChanged(index(i), index(i), roles);
    }
    // Closes a run that reaches the last row.
    endRun(int(products_.size()));
}

// --- Plans -------------------------------------------------------------------------------------

int PlanListModel::size() const { return int(cards_.size()); }

QVariant PlanListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const PlanCardView& card = cards_.at(index.row());
    switch (role) {
        case PlanKeyRole:
            return card.planKey;
        case BadgeTextRole:
            return card.badgeText;
        case AccentColorRole:
            return card.accentColor;
        case PriceTextRole:
            return card.priceText;
        case LabelRole:
            return card.label;
        case TrialVisibleRole:
            return card.trialVisible;
        case ButtonTextRole:
            return card.buttonText;
        default:
            return {};
    }
}

QHash<int, QByteArray> PlanListModel::roleNames() const {
    return {{PlanKeyRole, "planKey"},
            {BadgeTextRole, "badgeText"},
            {AccentColorRole, "accentColor"},
            {PriceTextRole, "priceText"},
            {LabelRole, "label"},
            {TrialVisibleRole, "trialVisible"},
            {ButtonTextRole, "buttonText"}};
}

void PlanListModel::setPlans(const QList<Plan>& plans) {
    replaceRows([&] {
        cards_.clear();
        // Each plan is drawn when the list arrives, so data() only reads stored cards.
        for (const Plan& plan : plans) cards_.append(presenter::planCard(plan));
    });
}

// --- Server list -------------------------------------------------------------------------------

int ServerListModel::size() const { return int(entries_.size()); }

QVariant ServerListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const ServerListEntry& entry = entries_.at(index.row());
    // Any role other than KeyRole reads the name; either value may be absent, which gives an empty
    // QVariant.
    const std::optional<QString>& value = role == KeyRole ? entry.key : entry.name;
    return value ? QVariant(*value) : QVariant();
}

QHash<int, QByteArray> ServerListModel::roleNames() const {
    return {{KeyRole, "key"}, {NameRole, "name"}};
}

void ServerListModel::setServers(const QList<ServerListEntry>& servers) {
    replaceRows([&] { entries_ = servers; });
}

// --- Server picker -----------------------------------------------------------------------------

int ServerPickerModel::size() const { return int(entries_.size()); }

QVariant ServerPickerModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const ServerPickerEntry& entry = entries_.at(index.row());
    switch (role) {
        case ServerKeyRole:
            return entry.serverKey;
        case NameRole:
            return entry.name;
        case SubtitleRole:
            return entry.subtitle;
        case IconColorRole:
            return entry.iconColor;
        case SubtitleColorRole:
            return entry.subtitleColor;
        default:
            return {};
    }
}

QHash<int, QByteArray> ServerPickerModel::roleNames() const {
    return {{ServerKeyRole, "serverKey"},
            {NameRole, "name"},
            {SubtitleRole, "subtitle"},
            {IconColorRole, "iconColor"},
            {SubtitleColorRole, "subtitleColor"}};
}

void ServerPickerModel::setServers(const QList<ServerChoice>& servers) {
    // serverPickerEntries leaves out servers without a key, so the row count can be lower than the
    // input's.
    replaceRows([&] { entries_ = presenter::serverPickerEntries(servers); });
}

}  // namespace norvane
