// The floor under the client's sign-in: the same four requests sent plainly one after the other,
// then a bare ListView of simple cards over the products, in a Qt Quick Controls window of the
// client's size and style. Reports the time from the start of the requests to the first frame
// showing a card, the peak memory then, and (with --press) the longest GUI-thread stretch of one
// press on the first card's button, whose state every visible card binds to.
//
//   bench_floor_list --service http://127.0.0.1:PORT --email E --password P [--press]
#include "bench_http.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

namespace {

constexpr int kLimitMs = 600'000;

const char kWindowQml[] = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    width: 420
    height: 760
    visible: true
    Material.theme: Material.Dark
    property var products: []
    property int chosenIndex: -1

    ListView {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14
        model: products
        delegate: Rectangle {
            objectName: "card_" + index
            required property var modelData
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
                Label { text: modelData.type_display || modelData.type || ""; font.bold: true }
                Label { text: modelData.server_name || ""; opacity: 0.7 }
                Label { text: "Expires: " + (modelData.expiry_date || ""); opacity: 0.7 }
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
    window->setProperty("products", products.toVariantList());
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
