// The floor under the client's sign-in: the same four requests sent plainly one after the other,
// then a bare ListView of simple cards over the products, fed as the client feeds its list: from
// a C++ list model whose rows are read once from the reply, in a Qt Quick Controls window of the
// client's size and style. Reports the time from the start of the requests to the first frame
// showing a card, the peak memory then, and (with --press) the longest GUI-thread stretch of one
// press on the first card's button, whose state every visible card binds to.
//
//   bench_floor_list --service http://127.0.0.1:PORT --email E --password P [--press]
#include "bench_http.h"

#include <QAbstractListModel>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include <vector>

namespace {

constexpr int kLimitMs = 600'000;

// The products as the cards read them, one record per row, served by role.
class ProductRows : public QAbstractListModel {
public:
    enum Role { TypeText = Qt::UserRole + 1, ServerName, ExpiryDate };

    void reset(const QJsonArray& products) {
        beginResetModel();
        rows_.clear();
        rows_.reserve(products.size());
        for (const QJsonValue& value : products) {
            const QJsonObject product = value.toObject();
            QString type = product.value(QLatin1String("type_display")).toString();
            if (type.isEmpty()) type = product.value(QLatin1String("type")).toString();
            rows_.push_back({type, product.value(QLatin1String("server_name")).toString(),
                             product.value(QLatin1String("expiry_date")).toString()});
        }
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const Row& row = rows_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case TypeText:
                return row.typeText;
            case ServerName:
                return row.serverName;
            case ExpiryDate:
                return row.expiryDate;
            default:
                return {};
        }
    }
    QHash<int, QByteArray> roleNames() const override {
        return {{TypeText, "typeText"}, {ServerName, "serverName"}, {ExpiryDate, "expiryDate"}};
    }

private:
    struct Row {
        QString typeText;
        QString serverName;
        QString expiryDate;
    };
    std::vector<Row> rows_;
};

const char kWindowQml[] = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    width: 420
    height: 760
    visible: true
    Material.theme: Material.Dark
    property var products: null
    property int chosenIndex: -1

    ListView {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14
        model: products
        delegate: Rectangle {
            objectName: "card_" + index
            required property string typeText
            required property string serverName
            required property string expiryDate
            required property int index
            width: ListView.view.width
            height: 132
            radius: 14
            color: "#151B2E"
            border.color: chosenIndex === index ? "#4687FF" : "#2A3350"
            Column {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 6
                Label { text: typeText; font.bold: true }
                Label { text: serverName; opacity: 0.7 }
                Label { text: "Expires: " + expiryDate; opacity: 0.7 }
                Button {
                    objectName: "cardButton_" + index
                    width: parent.width
                    enabled: chosenIndex < 0 || chosenIndex === index
                    text: chosenIndex === index ? "Disconnect" : "Connect"
                    onClicked: chosenIndex = index
                }
            }
        }
    }
}
)";

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const bench::Account account =
        bench::accountOptions("bench_floor_list --service URL --email E --password P [--press]");

    QQmlApplicationEngine engine;
    engine.loadData(QByteArray(kWindowQml));
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        bench::fail(QStringLiteral("the window did not come up"));
    }
    QNetworkAccessManager network;
    ProductRows rows;

    bench::FrameWatch drawn(window, [window] {
        QQuickItem* card = bench::findItemByPrefix(window->contentItem(), QStringLiteral("card_"));
        return card && card->isVisible();
    });
    drawn.start();
    const QByteArray token = bench::signIn(network, account);
    const QJsonArray products =
        bench::getList(network, account.service, token, QStringLiteral("/api/products"),
                       QStringLiteral("products"));
    bench::getList(network, account.service, token, QStringLiteral("/api/servers"),
                   QStringLiteral("servers"));
    bench::getList(network, account.service, token, QStringLiteral("/api/plans"),
                   QStringLiteral("plans"));
    rows.reset(products);
    window->setProperty("products", QVariant::fromValue(static_cast<QObject*>(&rows)));
    if (!drawn.wait(kLimitMs)) bench::fail(QStringLiteral("no card was drawn"));
    bench::report("signin_to_drawn_ms", drawn.elapsedMs());
    bench::report("peak_memory_mib", bench::peakMemoryMiB());

    if (bench::flag(QStringLiteral("press"))) {
        QQuickItem* button = bench::findItem(window->contentItem(), QStringLiteral("cardButton_0"));
        if (!button) bench::fail(QStringLiteral("no button on the first card"));
        bench::FrameWatch redrawn(
            window, [window] { return window->property("chosenIndex").toInt() == 0; });
        bench::GapGauge gauge;
        gauge.start();
        redrawn.start();
        QTimer::singleShot(0, window, [window, button] { bench::clickCentre(window, button); });
        if (!redrawn.wait(kLimitMs)) bench::fail(QStringLiteral("the press was not drawn"));
        gauge.stop();
        bench::report("connect_press_block_ms", gauge.longestMs());
    }
    return 0;
}
