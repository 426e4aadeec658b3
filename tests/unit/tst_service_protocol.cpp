// The pipe protocol between the Windows client and norvane-service.exe: every message survives
// its own encoding, and bodies that are not exactly one message are refused.
#include "helper/windows/service_protocol.h"

#include <QTest>

using namespace norvane::service;

namespace {

// Joins the parts into one byte string, so a test row can lay out a tag, a length field and its
// text exactly as it wants.
std::string body(std::initializer_list<std::string_view> parts) {
    std::string bytes;
    for (std::string_view part : parts) bytes.append(part);
    return bytes;
}

// Uses frameHeader to write a four-byte length field, so the hand-built bodies encode lengths the
// same way the protocol does.
std::string u32(std::uint32_t value) { return frameHeader(value); }

}  // namespace

class ServiceProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void requestsRoundTrip() {
        // The empty configuration text is here so that a zero-length string must also survive
        // encoding.
        const std::vector<Request> requests{ConnectRequest{"[Interface]\nPrivateKey = x\n"},
                                            ConnectRequest{""}, DisconnectRequest{},
                                            StatusRequest{}, ClearKillSwitchRequest{}};
        for (const Request& request : requests) {
            // Each message is encoded and decoded again, and the result must equal the original,
            // alternative and fields alike.
            const std::optional<Request> decoded = decodeRequest(encodeBody(request));
            QVERIFY(decoded);
            QVERIFY(*decoded == request);
        }
    }

    void serviceMessagesRoundTrip() {
        const Status status{"connected", true, "norvane", -1};
        // The outcomes hold a negative value, and the error text holds brackets and colons, so
        // neither sign nor punctuation may be lost.
        const std::vector<ServiceMessage> messages{
            DoneReply{}, DoneReply{{{"NorvaneKillSwitch", 0}, {"NorvaneAllow_192.0.2.10", -5}}},
            StatusReply{status},
            ErrorReply{ErrorKind::NoAnswer, "No answer from the server at [2001:db8::1]:51820"},
            StatusChanged{Status{}}};
        for (const ServiceMessage& message : messages) {
            const std::optional<ServiceMessage> decoded = decodeServiceMessage(encodeBody(message));
            QVERIFY(decoded);
            QVERIFY(*decoded == message);
        }
    }

    void frameBounds() {
        // Lengths from 1 up to kMostMessageBytes are accepted. Zero, one past the limit and an
        // all-ones header are refused.
        QCOMPARE(bodyLength(frameHeader(1)), std::optional<std::size_t>(1));
        QCOMPARE(bodyLength(frameHeader(kMostMessageBytes)),
                 std::optional<std::size_t>(kMostMessageBytes));
        QVERIFY(!bodyLength(frameHeader(0)));
        QVERIFY(!bodyLength(frameHeader(kMostMessageBytes + 1)));
        QVERIFY(!bodyLength(std::string("\xff\xff\xff\xff", 4)));
        // A text of exactly kMostMessageBytes bytes cannot fit, because the tag and length field
        // are added to it, so no frame is made.
        QVERIFY(!encodeFrame(Request{ConnectRequest{std::string(kMostMessageBytes, 'a')}}));
    }

    void malformedRequestsAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        auto row = [](const char* name, const std::string& bytes) {
            QTest::newRow(name) << QByteArray::fromStdString(bytes);
        };
        row("empty", "");
        row("unknown tag", "Z");
        // The tag "o" starts a reply (see the outcome rows below), so decodeRequest must refuse
        // it.
        row("a reply's tag", "o");
        row("bytes after a request", "SS");
        // The length field promises 5 bytes, but only 3 follow.
        row("text cut short", body({"C", u32(5), "abc"}));
        // Only two of the four length bytes are present.
        row("length field cut short", body({"C", std::string("\x01\x00", 2)}));
        row("text holding NUL", body({"C", u32(3), std::string("a\0b", 3)}));
        // The next three rows need text that is valid UTF-8. An overlong form, a surrogate code
        // point and a sequence cut short are all refused.
        row("overlong UTF-8", body({"C", u32(2), "\xc0\xaf"}));
        row("UTF-16 surrogate in UTF-8", body({"C", u32(3), "\xed\xa0\x80"}));
        row("UTF-8 cut short", body({"C", u32(2), "\xe2\x80"}));
        // The length field says 1, but two bytes follow. A trailing byte after the last field is
        // refused.
        row("bytes after a text", body({"C", u32(1), "ab"}));
    }
    void malformedRequestsAreRefused() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!decodeRequest(bytes.toStdString()));
    }

    void malformedServiceMessagesAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        auto row = [](const char* name, const std::string& bytes) {
            QTest::newRow(name) << QByteArray::fromStdString(bytes);
        };
        // A status body laid out by hand: a nine-byte text, a flag byte of 1, an empty text, then
        // eight bytes for the last field.
        const std::string status =
            body({u32(9), "connected", std::string(1, '\x01'), u32(0), std::string(8, '\0')});
        row("flag neither 0 nor 1",
            body({"s", u32(9), "connected", std::string(1, '\x02'), u32(0), std::string(8, '\0')}));
        // The same status body without its last byte.
        row("status cut short", body({"s", status.substr(0, status.size() - 1)}));
        // Error kinds 0 and 6 are both refused.
        row("error kind 0", body({"e", u32(0), u32(0)}));
        row("error kind 6", body({"e", u32(6), u32(0)}));
        // An outcome count one above kMostOutcomes is refused.
        row("more outcomes than allowed", body({"o", u32(kMostOutcomes + 1)}));
        // The count says 2, but only one outcome follows: a one-byte name and a four-byte value.
        row("outcome count larger than the body", body({"o", u32(2), u32(1), "x", u32(0)}));
        row("a request's tag", "S");
    }
    void malformedServiceMessagesAreRefused() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!decodeServiceMessage(bytes.toStdString()));
    }
};

QTEST_GUILESS_MAIN(ServiceProtocolTest)
#include "tst_service_protocol.moc"
