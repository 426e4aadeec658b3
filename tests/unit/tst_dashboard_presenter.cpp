// What the dashboard, the server picker and the plans sheet show for given records and fields.
#include "app/theme.h"
#include "build_settings.h"
#include "screens/dashboard_models.h"
#include "screens/dashboard_presenter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace norvane;

namespace {

// Parses the row's JSON text. QJsonDocument::fromJson returns a null document on bad JSON, and
// object() on it is empty, so a typo in a row's JSON gives an empty record and a wrong card rather
// than a parse error.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }
// Same as object() for top-level arrays. Malformed text or a top-level object yields an empty
// array.
QJsonArray array(const char* json) { return QJsonDocument::fromJson(json).array(); }

// The palette constants are wrapped as QColor so that QCOMPARE checks them with QColor equality
// against the colours the views carry.
const QColor kBlue(palette::kBlue);
const QColor kViolet(palette::kViolet);
const QColor kRed(palette::kRed);
const QColor kOrange(palette::kOrange);
const QColor kMuted(palette::kMuted);

// Fields of the dashboard that a product card depends on.
struct Fields {
    // Set in rows where a connect or disconnect is under way. In the expected results it disables
    // every connect button and turns the status card's button into "Disconnecting...".
    bool isToggling = false;
    bool isConnected = false;
    // May be set while isConnected is false ("marked but tunnel down"). In that case the card is
    // expected to behave as if nothing were connected.
    std::optional<qint64> connectedProductId;
    std::optional<QString> connectedServerKey;
};

// The product the service's record reads as, on 2026-06-01.
Product productOf(const QJsonObject& record) {
    // A fixed instant at noon UTC keeps the expiry rows deterministic. An expiry_date one day
    // after it reads Active and one day before it reads Expired, whatever day the test runs.
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    // The record is wrapped in a one-element array because readProducts works on lists. Each
    // record given here is expected to come back as a product.
    return readProducts(QJsonArray{record}, now).first();
}

ProductCardView card(const QJsonObject& product, const Fields& f = {}) {
    // The four Fields go into ConnectionFields in the same order. The fifth member is always
    // false, since no card test varies it.
    return presenter::productCard(
        productOf(product),
        {f.isToggling, f.isConnected, f.connectedProductId, f.connectedServerKey, false});
}

// Turns the enum into text so that a failing QCOMPARE prints a readable name.
QString actionName(ConnectAction action) {
    switch (action) {
        case ConnectAction::Disconnect:
            return "disconnect";
        case ConnectAction::PickServer:
            return "pickServer";
        case ConnectAction::Connect:
            // Connect breaks out of the switch instead of returning, so every other value also
            // ends at the final return.
            break;
    }
    return "connect";
}

// Reads a server list as the service sends it, for the status card tests.
QList<ServerListEntry> serverList(const char* json) { return readServers(array(json)); }

QList<PlanCardView> offeredPlans(const QJsonArray& plans) {
    // Goes through PlanListModel so the tests see the cards as the model builds them. Only the
    // offered part of readPlans' result is passed on.
    PlanListModel model;
    model.setPlans(readPlans(plans).offered);
    return model.cards();
}

QList<Product> products(const char* json) {
    // Uses the same fixed instant as productOf, so list tests and single-card tests read expiry
    // alike.
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    return readProducts(array(json), now);
}

}  // namespace

// QTest::addColumn<Fields> needs the type registered with the meta-type system, otherwise the data
// columns of connectButton and serverChips would not compile.
Q_DECLARE_METATYPE(Fields)

class DashboardPresenterTest : public QObject {
    Q_OBJECT

private slots:
    // Badge, badge colour and which buttons show. An expiry_date before the fixed instant
    // overrides is_active: the badge reads Expired in red, Connect is hidden and renewal is shown.
    // Router and pair products never show Connect.
    void productBadgeAndButtons_data() {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QColor>("badgeColor");
        QTest::addColumn<bool>("connectVisible");
        QTest::addColumn<bool>("renewalVisible");

        QTest::newRow("active wg") << QByteArray(R"({"id":1,"type":"wg","is_active":true,
            "expiry_date":"2026-06-02"})") << "Active"
                                   << kBlue << true << false;
        QTest::newRow("active and expired") << QByteArray(R"({"id":1,"type":"wg",
            "is_active":true,"expiry_date":"2026-05-31"})")
                                            << "Expired" << kRed << false << true;
        QTest::newRow("inactive") << QByteArray(R"({"id":1,"type":"wg","is_active":false,
            "expiry_date":"2026-06-02"})") << "Inactive"
                                  << kOrange << false << false;
        // is_active counts only as a JSON boolean. The text "true" reads as Inactive.
        QTest::newRow("is_active as text") << QByteArray(R"({"id":1,"type":"wg",
            "is_active":"true"})") << "Inactive"
                                           << kOrange << false << false;
        // Expiry comes from expiry_date against the clock. The service's own is_expired flag has
        // no effect.
        QTest::newRow("the service's is_expired is not read") << QByteArray(R"({"id":1,
            "type":"wg","is_active":true,"is_expired":true})")
                                            << "Active" << kBlue << true << false;
        // An active router still hides Connect, so the type alone decides whether Connect shows
        // for these records.
        QTest::newRow("router") << QByteArray(R"({"id":1,"type":"router","is_active":true})")
                                << "Active" << kBlue << false << false;
        // When "type" is absent, the type is taken from product_type.
        QTest::newRow("pair via product_type")
            << QByteArray(R"({"id":1,"product_type":"pair","is_active":true})") << "Active" << kBlue
            << false << false;
        // A record without any type keeps Connect visible, as a wg record does.
        QTest::newRow("no type at all")
            << QByteArray(R"({"id":1,"is_active":true})") << "Active" << kBlue << true << false;
    }
    void productBadgeAndButtons() {
        QFETCH(QByteArray, product);
        const ProductCardView c = card(object(product));
        QFETCH(QString, badge);
        QFETCH(QColor, badgeColor);
        QFETCH(bool, connectVisible);
        QFETCH(bool, renewalVisible);
        QCOMPARE(c.badgeText, badge);
        QCOMPARE(c.badgeColor, badgeColor);
        QCOMPARE(c.connectVisible, connectVisible);
        QCOMPARE(c.renewalVisible, renewalVisible);
    }

    // Title comes from the type, not type_display: wg gives "VPN", router gives "Router VPN" and
    // no type gives "". The days line is muted at 30 and 7 days and orange at 6 and 0, so the
    // orange threshold lies between 6 and 7.
    void productTexts_data() {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("serverLine");
        QTest::addColumn<QString>("expiry");  // "" for no line
        QTest::addColumn<QString>("days");    // "" for no line
        QTest::addColumn<QColor>("daysColor");

        // type_display "Other" is ignored. The server line prefers server_name over server.
        QTest::newRow("display names") << QByteArray(R"({"type":"wg","type_display":"Other",
            "server_name":"Toronto","server":"ca-1","expiry_date":"2027-01-31",
            "days_remaining":30})") << "VPN"
                                       << "Toronto"
                                       << "Expires: 2027-01-31"
                                       << "30 days remaining" << kMuted;
        // Null expiry_date and days_remaining hide both lines instead of showing empty text.
        // server_name is shown as given.
        QTest::newRow("fallbacks") << QByteArray(R"({"product_type":"router",
            "server_name":"ca-1","expiry_date":null,"days_remaining":null})")
                                   << "Router VPN"
                                   << "ca-1"
                                   << ""
                                   << "" << kMuted;
        // A present but empty server_name is still used, so the server field never fills the line.
        QTest::newRow("empty server_name wins")
            << QByteArray(R"({"type":"wg","server_name":"","server":"ca-1"})") << "VPN"
            << ""
            << ""
            << "" << kMuted;
        // The expiry text keeps the stored string, time part included, without reformatting.
        QTest::newRow("expiry as held") << QByteArray(R"({"expiry_date":"2027-01-31T10:00:00Z",
            "days_remaining":7})") << ""
                                        << ""
                                        << "Expires: 2027-01-31T10:00:00Z"
                                        << "7 days remaining" << kMuted;
        QTest::newRow("6 days is orange") << QByteArray(R"({"days_remaining":6})") << ""
                                          << ""
                                          << ""
                                          << "6 days remaining" << kOrange;
        QTest::newRow("0 days") << QByteArray(R"({"days_remaining":0})") << ""
                                << ""
                                << ""
                                << "0 days remaining" << kOrange;
    }
    void productTexts() {
        QFETCH(QByteArray, product);
        QFETCH(QString, title);
        QFETCH(QString, serverLine);
        QFETCH(QString, expiry);
        QFETCH(QString, days);
        QFETCH(QColor, daysColor);
        const ProductCardView c = card(object(product));
        QCOMPARE(c.title, title);
        QCOMPARE(c.serverLine, serverLine);
        QCOMPARE(c.expiryVisible, !expiry.isEmpty());
        QCOMPARE(c.expiryText, expiry);
        QCOMPARE(c.daysVisible, !days.isEmpty());
        QCOMPARE(c.daysText, days);
        // The colour is checked only when the days line is expected to show, because the rows
        // don't fix the colour of a hidden line.
        if (!days.isEmpty()) QCOMPARE(c.daysColor, daysColor);
    }

    // Connect button per product id 7. Two or more servers switch the action to pickServer. The
    // matching connected id gives a red Disconnect. Any isConnected or isToggling without a match
    // disables the button. "Connecting..." appears only while toggling with this id marked.
    void connectButton_data() {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QColor>("colour");

        const QByteArray one = R"({"id":7,"is_active":true,"available_servers":[
            {"server_key":"ca"}]})";
        const QByteArray two = R"({"id":7,"is_active":true,"available_servers":[
            {"server_key":"ca"},{"server_key":"uk"}]})";
        const QByteArray none = R"({"id":7,"is_active":true})";
        QTest::newRow("idle, no servers")
            << none << Fields{} << "Connect" << true << "connect" << kBlue;
        QTest::newRow("idle, one server")
            << one << Fields{} << "Connect" << true << "connect" << kBlue;
        QTest::newRow("idle, two servers")
            << two << Fields{} << "Connect (pick server)" << true << "pickServer" << kBlue;
        // The marked key "uk" does not change the label. Only the product id and isConnected
        // decide Disconnect.
        QTest::newRow("this one connected")
            << two << Fields{false, true, 7, "uk"} << "Disconnect" << true << "disconnect" << kRed;
        // Another product's connection disables this card but keeps its pick-server label and
        // action.
        QTest::newRow("another one connected")
            << two << Fields{false, true, 8, "uk"} << "Connect (pick server)" << false
            << "pickServer" << kBlue;
        // A tunnel up with no product marked disables the button: it is not treated as this card's
        // connection.
        QTest::newRow("tunnel up, no product marked")
            << one << Fields{false, true, {}, {}} << "Connect" << false << "connect" << kBlue;
        QTest::newRow("connect begun, tunnel not started")
            << one << Fields{true, false, {}, {}} << "Connect" << false << "connect" << kBlue;
        QTest::newRow("connect under way, marked")
            << one << Fields{true, false, 7, "ca"} << "Connecting..." << false << "connect"
            << kBlue;
        QTest::newRow("other card while connecting")
            << one << Fields{true, false, 8, "ca"} << "Connect" << false << "connect" << kBlue;
        // A marked id without isConnected or isToggling counts as idle, so the button stays
        // enabled.
        QTest::newRow("marked but tunnel down")
            << one << Fields{false, false, 7, "ca"} << "Connect" << true << "connect" << kBlue;
        // JSON numbers are doubles, so 7.0 must read as product id 7 for the match to hold.
        QTest::newRow("id given as a double")
            << QByteArray(R"({"id":7.0,"is_active":true})") << Fields{false, true, 7, "ca"}
            << "Disconnect" << true << "disconnect" << kRed;
    }
    void connectButton() {
        QFETCH(QByteArray, product);
        QFETCH(Fields, fields);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        QFETCH(QString, action);
        QFETCH(QColor, colour);
        const ProductCardView c = card(object(product), fields);
        QCOMPARE(c.connectLabel, label);
        QCOMPARE(c.connectEnabled, enabled);
        QCOMPARE(actionName(c.connectAction), action);
        QCOMPARE(c.connectColor, colour);
        // connectStops is expected true exactly when the action is disconnect.
        QCOMPARE(c.connectStops, action == "disconnect");
    }

    // Three servers give three chips. Text is server_name, else server_key, else "" when neither
    // is present. Tier "premium" gives violet text, while "Premium" in capitals stays blue. A chip
    // is highlighted only when isConnected holds and both product id and key match.
    void serverChips_data() {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<bool>>("highlighted");
        QTest::addColumn<QList<QColor>>("textColours");

        // Expected text colour of the highlighted chip, in place of its tier colour.
        const QColor black(Qt::black);
        QTest::newRow("idle") << Fields{} << QStringList{"Toronto", "uk", ""}
                              << QList<bool>{false, false, false}
                              << QList<QColor>{kBlue, kViolet, kBlue};
        QTest::newRow("connected on uk")
            << Fields{false, true, 7, "uk"} << QStringList{"Toronto", "uk", ""}
            << QList<bool>{false, true, false} << QList<QColor>{kBlue, black, kBlue};
        QTest::newRow("marked, tunnel down")
            << Fields{false, false, 7, "uk"} << QStringList{"Toronto", "uk", ""}
            << QList<bool>{false, false, false} << QList<QColor>{kBlue, kViolet, kBlue};
        QTest::newRow("other product on uk")
            << Fields{false, true, 8, "uk"} << QStringList{"Toronto", "uk", ""}
            << QList<bool>{false, false, false} << QList<QColor>{kBlue, kViolet, kBlue};
    }
    void serverChips() {
        QFETCH(Fields, fields);
        QFETCH(QStringList, texts);
        QFETCH(QList<bool>, highlighted);
        QFETCH(QList<QColor>, textColours);
        const QJsonObject product = object(R"({"id":7,"is_active":true,"available_servers":[
            {"server_key":"ca","server_name":"Toronto","tier":"standard"},
            {"server_key":"uk","tier":"premium"},
            {"tier":"Premium"}]})");
        // Each chip's text, highlight and colour are compared in the order of available_servers.
        const QList<ChipView> chips = card(product, fields).chips;
        QCOMPARE(chips.size(), texts.size());
        for (qsizetype i = 0; i < chips.size(); ++i) {
            QCOMPARE(chips[i].text, texts[i]);
            QCOMPARE(chips[i].highlighted, highlighted[i]);
            QCOMPARE(chips[i].textColor, textColours[i]);
        }
    }
    // A single server gives no chips, matching the plain Connect label for one server.
    void noChipsForOneServer() {
        const QJsonObject product =
            object(R"({"id":7,"is_active":true,"available_servers":[{"server_key":"ca"}]})");
        QVERIFY(card(product).chips.isEmpty());
    }

    // A change of the connection fields reaches only the rows whose card it changes, with only
    // the roles that changed.
    void connectionChangeTouchesOnlyTheCardsItChanges() {
        // Row 1 holds product 2, the connected one. Products 1 and 2 have two servers each, and
        // product 3 has none.
        ProductListModel model;
        model.setProducts(products(R"([
            {"id":1,"is_active":true,"available_servers":[{"server_key":"ca"},{"server_key":"uk"}]},
            {"id":2,"is_active":true,"available_servers":[{"server_key":"ca"},{"server_key":"uk"}]},
            {"id":3,"is_active":true}])"));
        // The starting connection is set before the spies exist, so only the later changes are
        // counted.
        model.setConnection({false, true, 2, "ca", false});
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        // Only the key moves from ca to uk. Row 1's label and button stay the same, so only its
        // chips change.
        model.setConnection({false, true, 2, "uk", false});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        // The third argument of dataChanged is the list of changed roles.
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{ProductListModel::ChipsRole});

        // The same fields again (a stage report that changes nothing here): no row is touched.
        changed.clear();
        model.setConnection({false, true, 2, "uk", false});
        QCOMPARE(changed.size(), 0);

        // A disconnect under way: only the connected card changes; the others were disabled
        // already and are left alone.
        model.setConnection({true, false, std::nullopt, std::nullopt, false});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(reset.size(), 0);
        // card() takes a row index: row 2 here is product 3.
        QVERIFY(!model.card(2).connectEnabled);
        // Row 1 goes back to its pick-server label because product 2 has two servers.
        QCOMPARE(model.data(model.index(1), ProductListModel::ConnectLabelRole).toString(),
                 QString("Connect (pick server)"));
    }

    // A connect starting: the pressed card changes whole; every other button turns off, told as
    // one run of rows, whether the card was drawn already or is drawn afterwards.
    void connectStartTellsTheOtherButtonsInOneRun() {
        // Four products without servers, rows 0 to 3 for ids 1 to 4, so every idle label is plain
        // "Connect".
        ProductListModel model;
        model.setProducts(products(R"([{"id":1,"is_active":true},{"id":2,"is_active":true},
                                    {"id":3,"is_active":true},{"id":4,"is_active":true}])"));
        // Reading row 2's card before the change means the run below covers a card built earlier
        // (row 2) as well as one first read afterwards (row 3).
        QVERIFY(model.card(2).connectEnabled);  // drawn before the change
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // Toggling with product 1 marked and no key yet: row 0 becomes "Connecting...".
        model.setConnection({true, false, 1, std::nullopt, false});
        // Two signals are expected: row 0 alone with its full set of roles, then rows 1 to 3
        // together with only the enabled role.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
        QCOMPARE(changed[0][1].toModelIndex().row(), 0);
        QVERIFY(changed[0][2].value<QList<int>>().contains(ProductListModel::ConnectLabelRole));
        QCOMPARE(changed[1][0].toModelIndex().row(), 1);
        QCOMPARE(changed[1][1].toModelIndex().row(), 3);
        QCOMPARE(changed[1][2].value<QList<int>>(),
                 QList<int>{ProductListModel::ConnectEnabledRole});
        QCOMPARE(model.card(0).connectLabel, QString("Connecting..."));
        for (int row : {2, 3}) {
            QVERIFY(!model.data(model.index(row), ProductListModel::ConnectEnabledRole).toBool());
        }
    }

    // The heading follows isConnected. The server line shows only when connected with a key, named
    // from the first list entry with that key, else the key itself. The IP line shows whenever
    // publicIp is non-empty, even when not connected. Disconnect shows only when connected and
    // reads "Disconnecting..." while toggling.
    void statusCard_data() {
        QTest::addColumn<bool>("isConnected");
        QTest::addColumn<bool>("isToggling");
        QTest::addColumn<QString>("serverKey");  // "" for none
        QTest::addColumn<QString>("publicIp");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("server");      // "" for no line
        QTest::addColumn<QString>("ip");          // "" for no line
        QTest::addColumn<QString>("disconnect");  // "" for no button

        QTest::newRow("not protected") << false << false << ""
                                       << ""
                                       << "Not Protected"
                                       << ""
                                       << ""
                                       << "";
        // A key kept from an earlier connection does not bring back the server line, but the IP
        // still shows.
        QTest::newRow("key kept after the tunnel fell") << false << false << "ca"
                                                        << "203.0.113.9"
                                                        << "Not Protected"
                                                        << ""
                                                        << "IP: 203.0.113.9"
                                                        << "";
        QTest::newRow("named server") << true << false << "ca"
                                      << "203.0.113.9"
                                      << "Connected"
                                      << "Canada"
                                      << "IP: 203.0.113.9"
                                      << "Disconnect";
        QTest::newRow("unknown key shows the key") << true << false << "local"
                                                   << ""
                                                   << "Connected"
                                                   << "local"
                                                   << ""
                                                   << "Disconnect";
        QTest::newRow("entry without a name") << true << false << "uk"
                                              << ""
                                              << "Connected"
                                              << "uk"
                                              << ""
                                              << "Disconnect";
        // The list holds two "de" entries, and the earlier one, Frankfurt, gives the name.
        QTest::newRow("first match wins") << true << false << "de"
                                          << ""
                                          << "Connected"
                                          << "Frankfurt"
                                          << ""
                                          << "Disconnect";
        QTest::newRow("connected, no key") << true << false << ""
                                           << ""
                                           << "Connected"
                                           << ""
                                           << ""
                                           << "Disconnect";
        // Connected and toggling together keep the Connected heading and server name while the
        // button changes label.
        QTest::newRow("disconnecting") << true << true << "ca"
                                       << ""
                                       << "Connected"
                                       << "Canada"
                                       << ""
                                       << "Disconnecting...";
    }
    void statusCard() {
        QFETCH(bool, isConnected);
        QFETCH(bool, isToggling);
        QFETCH(QString, serverKey);
        QFETCH(QString, publicIp);
        QFETCH(QString, heading);
        QFETCH(QString, server);
        QFETCH(QString, ip);
        QFETCH(QString, disconnect);
        // The server list matches entries by "key". The duplicate "de" entry serves the
        // first-match row.
        const QList<ServerListEntry> servers = serverList(R"([{"key":"ca","name":"Canada"},
            {"key":"uk"},{"key":"de","name":"Frankfurt"},{"key":"de","name":"Berlin"}])");
        // Product id is fixed at 7. An empty serverKey column means no key at all, not an empty
        // key.
        const ConnectionFields fields{
            isToggling, isConnected, 7,
            serverKey.isEmpty() ? std::nullopt : std::optional<QString>(serverKey), false};
        const StatusCardView c =
            presenter::statusCard(fields, "vpnstage.connected", servers, publicIp);
        QCOMPARE(c.heading, heading);
        // Heading colour and filled shield depend only on isConnected.
        QCOMPARE(c.headingColor, isConnected ? kBlue : kMuted);
        QCOMPARE(c.shieldFilled, isConnected);
        QCOMPARE(c.serverVisible, !server.isEmpty());
        QCOMPARE(c.serverName, server);
        QCOMPARE(c.statusText, QStringLiteral("vpnstage.connected"));
        QCOMPARE(c.ipVisible, !ip.isEmpty());
        QCOMPARE(c.ipText, ip);
        QCOMPARE(c.disconnectVisible, !disconnect.isEmpty());
        if (!disconnect.isEmpty()) QCOMPARE(c.disconnectLabel, disconnect);
        // Enabled is checked even when the button is hidden: it is false exactly while toggling.
        QCOMPARE(c.disconnectEnabled, !isToggling);
    }

    // An entry without server_key is dropped, leaving 3 of 4. A null server_name falls back to the
    // key. Only tier "premium" in lower case gets the Residential IP subtitle and violet colours,
    // while a missing tier or "Premium" reads Standard with a blue icon.
    void serverPicker() {
        const Product product = productOf(object(R"({"available_servers":[
            {"server_key":"ca","server_name":"Toronto"},
            {"server_key":"uk","server_name":null,"tier":"premium"},
            {"server_name":"no key"},
            {"server_key":"fr","tier":"Premium"}]})"));
        const QList<ServerPickerEntry> entries = presenter::serverPickerEntries(product.servers);
        QCOMPARE(entries.size(), 3);
        const ServerPickerEntry ca = entries[0], uk = entries[1], fr = entries[2];
        QCOMPARE(ca.serverKey, QStringLiteral("ca"));
        QCOMPARE(ca.name, QStringLiteral("Toronto"));
        QCOMPARE(ca.subtitle, QStringLiteral("Standard"));
        QCOMPARE(ca.iconColor, kBlue);
        QCOMPARE(ca.subtitleColor, kMuted);
        QCOMPARE(uk.name, QStringLiteral("uk"));
        QCOMPARE(uk.subtitle, QStringLiteral("Premium — Residential IP"));
        QCOMPARE(uk.iconColor, kViolet);
        QCOMPARE(uk.subtitleColor, kViolet);
        QCOMPARE(fr.subtitle, QStringLiteral("Standard"));
    }

    // The premium badge and violet accent need tier exactly "premium". Price is CA$ with two
    // decimals, rounded, and 0.00 when amounts is missing or null. Label falls back to plan_key.
    // has_trial counts only as a JSON boolean and sets both the trial line and "Start Free Trial".
    void planCards_data() {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("trial");
        QTest::addColumn<QString>("button");

        QTest::newRow("premium with trial") << QByteArray(R"({"plan_key":"res","tier":"premium",
            "has_trial":true,"amounts":9.5,"label":"Residential"})")
                                            << "⭐ Premium" << kViolet << "CA$9.50"
                                            << "Residential" << true << "Start Free Trial";
        QTest::newRow("whole amount") << QByteArray(R"({"plan_key":"std","amounts":12,
            "label":"Basic"})") << "Standard"
                                      << kBlue << "CA$12.00"
                                      << "Basic" << false << "Subscribe";
        // 4.999 rounds up to CA$5.00. With no label, the plan_key "std" is shown.
        QTest::newRow("rounded up") << QByteArray(R"({"plan_key":"std","amounts":4.999})")
                                    << "Standard" << kBlue << "CA$5.00"
                                    << "std" << false << "Subscribe";
        QTest::newRow("no amount, null label")
            << QByteArray(R"({"plan_key":"std","amounts":null,"label":null})") << "Standard"
            << kBlue << "CA$0.00"
            << "std" << false << "Subscribe";
        // Capitalised "Premium" does not match, so the card stays Standard.
        QTest::newRow("tier compared exactly") << QByteArray(R"({"plan_key":"p",
            "tier":"Premium"})") << "Standard" << kBlue
                                               << "CA$0.00"
                                               << "p" << false << "Subscribe";
        QTest::newRow("has_trial as text") << QByteArray(R"({"plan_key":"p",
            "has_trial":"true"})") << "Standard"
                                           << kBlue << "CA$0.00"
                                           << "p" << false << "Subscribe";
    }
    void planCards() {
        QFETCH(QByteArray, plan);
        QFETCH(QString, badge);
        QFETCH(QColor, accent);
        QFETCH(QString, price);
        QFETCH(QString, label);
        QFETCH(bool, trial);
        QFETCH(QString, button);
        // Each row is one plan, so exactly one card is expected unless the record is dropped.
        QJsonArray plans{object(plan)};
        const QList<PlanCardView> cards = offeredPlans(plans);
        QCOMPARE(cards.size(), 1);
        const PlanCardView c = cards[0];
        QCOMPARE(c.badgeText, badge);
        QCOMPARE(c.accentColor, accent);
        QCOMPARE(c.priceText, price);
        QCOMPARE(c.label, label);
        QCOMPARE(c.trialVisible, trial);
        QCOMPARE(c.buttonText, button);
    }

    // Offered plans keep the service's order. Any plan_key "pair" is left out whatever its tier.
    // Records with a field of the wrong JSON type are dropped entirely rather than shown with
    // defaults.
    void plansOfferedInServiceOrder_data() {
        QTest::addColumn<QByteArray>("plans");
        QTest::addColumn<QStringList>("offered");

        QTest::newRow("none loaded") << QByteArray("[]") << QStringList{};
        QTest::newRow("only pair") << QByteArray(R"([{"plan_key":"pair"}])") << QStringList{};
        QTest::newRow("order kept, pair left out")
            << QByteArray(R"([{"plan_key":"basic"},{"plan_key":"pair","tier":"premium"},
                {"plan_key":"res","tier":"premium"}])")
            << QStringList{"basic", "res"};
        // A numeric plan_key, text amounts or a numeric label each drop their record, so only "c"
        // remains.
        QTest::newRow("records that cannot be drawn")
            << QByteArray(R"([{"plan_key":5},{"plan_key":"a","amounts":"9"},
                {"plan_key":"b","label":3},{"plan_key":"c"}])")
            << QStringList{"c"};
    }
    void plansOfferedInServiceOrder() {
        QFETCH(QByteArray, plans);
        QFETCH(QStringList, offered);
        QStringList keys;
        // Plans are compared by key, in the model's order.
        for (const PlanCardView& c : offeredPlans(array(plans))) keys << c.planKey;
        QCOMPARE(keys, offered);
    }

    void flagshipTexts() {
        // The flagship name comes from the build settings, so the expected texts are built from it
        // rather than written out.
        const QString site = QString::fromUtf8(settings::kStayportName);
        // Without mixed case, the lower-case comparison could not tell a lowered link text from
        // one left as is.
        QVERIFY(site != site.toLower());  // the build's name is in mixed case
        // The link text is the name in lower case followed by an arrow. The button keeps the
        // name's case.
        QCOMPARE(presenter::flagshipLinkText(), site.toLower() + " →");
        QCOMPARE(presenter::flagshipButtonText(), "Visit " + site + " →");
    }
};

// Runs the tests under a QCoreApplication, without a GUI application, so no display is needed for
// the models and colour values used here.
QTEST_GUILESS_MAIN(DashboardPresenterTest)
#include "tst_dashboard_presenter.moc"
